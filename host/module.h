// Loading plugin files: dlopen / LoadLibrary behind one small interface.
#pragma once

#include <string>

namespace host {

// Loads a shared library; null with *error set on failure.
void* OpenModule(const std::string& path, std::string* error);
void* ModuleSymbol(void* module, const char* name);
// Unloads it; true when the module really left the process (its module destructors have run).
bool CloseModule(void* module);
// The folder of the running program, without a trailing separator.
std::string ProgramFolder();

}  // namespace host
