// The symbols a shared library exports, read from its file: ELF32 (.so) or PE32 (.dll).
#pragma once

#include <string>
#include <vector>

namespace export_table {

// Every exported name, sorted. ELF32: the defined global and weak symbols of the dynamic symbol
// table. PE32: the names of the export directory, and "#<ordinal>" for each export without a name.
// Throws std::runtime_error, naming the fault, when the file cannot be read or is not well formed.
std::vector<std::string> ExportedSymbols(const std::string& path);

// The same, from the file's bytes.
std::vector<std::string> ExportedSymbolsOf(const std::vector<unsigned char>& bytes);

}  // namespace export_table
