// Reads the export table of an ELF32 or PE32 file, checking every offset against the file's size.
#include "export_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace export_table {
namespace {

class Bytes {
 public:
  explicit Bytes(const std::vector<unsigned char>& b) : b_(b) {}
  size_t size() const { return b_.size(); }
  bool Has(uint64_t offset, uint64_t length) const { return offset <= b_.size() && length <= b_.size() - offset; }
  uint32_t U8(uint64_t at) const { return Need(at, 1), b_[at]; }
  uint32_t U16(uint64_t at) const { return Need(at, 2), uint32_t(b_[at]) | uint32_t(b_[at + 1]) << 8; }
  uint32_t U32(uint64_t at) const {
    Need(at, 4);
    return uint32_t(b_[at]) | uint32_t(b_[at + 1]) << 8 | uint32_t(b_[at + 2]) << 16 | uint32_t(b_[at + 3]) << 24;
  }
  // A NUL-terminated text that must end inside [at, limit).
  std::string Text(uint64_t at, uint64_t limit) const {
    limit = std::min<uint64_t>(limit, b_.size());
    std::string out;
    for (uint64_t i = at; i < limit; ++i) {
      if (b_[i] == 0) return out;
      out += static_cast<char>(b_[i]);
    }
    throw std::runtime_error("a name runs past the end of its table");
  }
  void Need(uint64_t at, uint64_t length) const {
    if (!Has(at, length)) throw std::runtime_error("an offset lies outside the file");
  }

 private:
  const std::vector<unsigned char>& b_;
};

// ELF32, little-endian (i386).
std::vector<std::string> ReadElf(const Bytes& f) {
  constexpr uint32_t kDynSym = 11;
  if (f.U8(4) != 1) throw std::runtime_error("not a 32-bit ELF file");
  if (f.U8(5) != 1) throw std::runtime_error("not a little-endian ELF file");
  uint32_t shoff = f.U32(32);
  uint32_t shentsize = f.U16(46), shnum = f.U16(48);
  if (shentsize < 40) throw std::runtime_error("section headers too small");
  f.Need(shoff, uint64_t(shentsize) * shnum);
  std::vector<std::string> names;
  bool found = false;
  for (uint32_t i = 0; i < shnum; ++i) {
    uint64_t sh = shoff + uint64_t(i) * shentsize;
    if (f.U32(sh + 4) != kDynSym) continue;
    found = true;
    uint32_t offset = f.U32(sh + 16), size = f.U32(sh + 20), link = f.U32(sh + 24), entsize = f.U32(sh + 36);
    if (entsize < 16) throw std::runtime_error("dynamic symbols too small");
    if (link >= shnum) throw std::runtime_error("the dynamic symbol table names no string table");
    uint64_t strsh = shoff + uint64_t(link) * shentsize;
    uint32_t stroff = f.U32(strsh + 16), strsize = f.U32(strsh + 20);
    f.Need(offset, size);
    f.Need(stroff, strsize);
    for (uint64_t s = offset; s + entsize <= uint64_t(offset) + size; s += entsize) {
      uint32_t name = f.U32(s), info = f.U8(s + 12), shndx = f.U16(s + 14);
      uint32_t bind = info >> 4;
      bool global = bind == 1 || bind == 2 || bind == 10;  // GLOBAL, WEAK, GNU_UNIQUE
      if (!global || shndx == 0 || name == 0) continue;
      if (name >= strsize) throw std::runtime_error("a symbol name lies outside the string table");
      names.push_back(f.Text(uint64_t(stroff) + name, uint64_t(stroff) + strsize));
    }
  }
  if (!found) throw std::runtime_error("the ELF file has no dynamic symbol table");
  return names;
}

// PE32 (i386).
std::vector<std::string> ReadPe(const Bytes& f) {
  uint32_t pe = f.U32(0x3c);
  if (f.U32(pe) != 0x00004550) throw std::runtime_error("no PE signature");
  uint64_t coff = pe + 4;
  uint32_t nsections = f.U16(coff + 2), optsize = f.U16(coff + 16);
  uint64_t opt = coff + 20;
  if (f.U16(opt) != 0x10b) throw std::runtime_error("not a PE32 file");
  if (optsize < 96 + 8) throw std::runtime_error("the optional header has no data directories");
  uint32_t ndirs = f.U32(opt + 92);
  if (ndirs < 1) return {};
  uint32_t export_rva = f.U32(opt + 96), export_size = f.U32(opt + 100);
  if (export_rva == 0 || export_size == 0) return {};
  uint64_t sections = opt + optsize;
  f.Need(sections, uint64_t(nsections) * 40);

  // File offset of an RVA, and how many bytes of its section follow it in the file.
  auto map = [&](uint32_t rva, uint64_t* limit) -> uint64_t {
    for (uint32_t i = 0; i < nsections; ++i) {
      uint64_t s = sections + uint64_t(i) * 40;
      uint32_t vsize = f.U32(s + 8), vaddr = f.U32(s + 12), rawsize = f.U32(s + 16), rawptr = f.U32(s + 20);
      uint32_t span = std::max(vsize, rawsize);
      if (rva >= vaddr && rva - vaddr < span) {
        uint32_t within = rva - vaddr;
        if (within >= rawsize) throw std::runtime_error("an export lies outside the file's data");
        *limit = uint64_t(rawptr) + rawsize;
        return uint64_t(rawptr) + within;
      }
    }
    throw std::runtime_error("an export address lies in no section");
  };

  uint64_t limit = 0;
  uint64_t dir = map(export_rva, &limit);
  f.Need(dir, 40);
  uint32_t base = f.U32(dir + 16), nfunctions = f.U32(dir + 20), nnames = f.U32(dir + 24);
  uint32_t functions_rva = f.U32(dir + 28), names_rva = f.U32(dir + 32), ordinals_rva = f.U32(dir + 36);
  if (nnames > nfunctions) throw std::runtime_error("more export names than exports");
  if (uint64_t(nfunctions) * 4 > f.size()) throw std::runtime_error("export count out of range");
  std::vector<std::string> names;
  std::set<uint32_t> named;
  if (nnames > 0) {
    uint64_t nlimit = 0, olimit = 0;
    uint64_t names_at = map(names_rva, &nlimit), ordinals_at = map(ordinals_rva, &olimit);
    if (names_at + uint64_t(nnames) * 4 > nlimit || ordinals_at + uint64_t(nnames) * 2 > olimit) {
      throw std::runtime_error("the export name tables run past their section");
    }
    for (uint32_t i = 0; i < nnames; ++i) {
      uint64_t text_limit = 0;
      uint64_t at = map(f.U32(names_at + uint64_t(i) * 4), &text_limit);
      names.push_back(f.Text(at, text_limit));
      named.insert(f.U16(ordinals_at + uint64_t(i) * 2));
    }
  }
  if (nfunctions > 0) {
    uint64_t flimit = 0;
    uint64_t functions_at = map(functions_rva, &flimit);
    if (functions_at + uint64_t(nfunctions) * 4 > flimit) throw std::runtime_error("the export address table runs past its section");
    for (uint32_t i = 0; i < nfunctions; ++i) {
      if (f.U32(functions_at + uint64_t(i) * 4) != 0 && !named.contains(i)) names.push_back("#" + std::to_string(base + i));
    }
  }
  return names;
}

}  // namespace

std::vector<std::string> ExportedSymbolsOf(const std::vector<unsigned char>& bytes) {
  Bytes f(bytes);
  std::vector<std::string> names;
  if (f.Has(0, 4) && std::memcmp(bytes.data(), "\x7f" "ELF", 4) == 0) {
    names = ReadElf(f);
  } else if (f.Has(0, 2) && bytes[0] == 'M' && bytes[1] == 'Z') {
    names = ReadPe(f);
  } else {
    throw std::runtime_error("neither an ELF nor a PE file");
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ExportedSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    return ExportedSymbolsOf(bytes);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

}  // namespace export_table
