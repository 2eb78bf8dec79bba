// Reads and prints a large generated NSOF stream through the FD_ calls, for measuring the
// process's peak memory from outside (e.g. /usr/bin/time -v). Not a test, not a benchmark.
//   nsof_memory immediates [count]   a plain array of `count` small integers (default 30 M)
//   nsof_memory strings [count]      a plain array of `count` empty strings (default 2^20 - 1)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fd_impl.h"

namespace {

// Generates the stream on the fly, so that the stream itself takes no memory.
struct Generator {
  bool strings = false;
  uint32_t count = 0;
  uint8_t header[7] = {};
  uint64_t at = 0;    // bytes handed out so far
  uint64_t size = 0;  // the whole stream

  void Start() {
    const uint8_t h[7] = {2, 5, 0xFF, static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
                          static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    std::memcpy(header, h, sizeof h);
    size = sizeof header + 2ull * count;
  }

  uint8_t ByteAt(uint64_t i) const {
    if (i < sizeof header) return header[i];
    uint64_t k = i - sizeof header;
    if (strings) return (k & 1) ? 0 : 8;  // string tag, length 0
    return (k & 1) ? static_cast<uint8_t>(((k / 2) % 64) << 2) : 0;  // immediate tag, small integer
  }
};

int32_t DIL2_CALL Read(void* buffer, int32_t count, void* user) {
  auto* g = static_cast<Generator*>(user);
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t n = 0;
  while (n < count && g->at < g->size) out[n++] = g->ByteAt(g->at++);
  return n == count ? 0 : n;
}

struct Printed {
  uint64_t bytes = 0;
  uint64_t pieces = 0;
};

int32_t DIL2_CALL Print(const char* text, int32_t, void* user) {
  auto* p = static_cast<Printed*>(user);
  p->bytes += std::strlen(text);
  p->pieces++;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view kind = argc > 1 ? argv[1] : "immediates";
  Generator g;
  g.strings = kind == "strings";
  if (!g.strings && kind != "immediates") {
    std::fprintf(stderr, "usage: nsof_memory immediates|strings [count]\n");
    return 2;
  }
  g.count = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : g.strings ? (1u << 20) - 1 : 30000000u;
  g.Start();
  fdimpl::RealStartup(0, 8);
  DILRef root = fdimpl::Unflatten(&Read, &g);
  int32_t read_code = fdimpl::GetError();
  int32_t decoded = fdimpl::AllocatedMemory();
  Printed printed;
  int32_t print_code = fdimpl::PrintObject(root, "\n", &Print, &printed);
  std::printf("stream %llu bytes: unflatten %d, heap %d bytes; print %d, %llu bytes in %llu pieces\n",
              static_cast<unsigned long long>(g.size), read_code, decoded, print_code,
              static_cast<unsigned long long>(printed.bytes), static_cast<unsigned long long>(printed.pieces));
  fdimpl::DeepDispose(root);
  fdimpl::Shutdown();
  return read_code == 0 && print_code == 0 ? 0 : 1;
}
