/*
 * Fills a buffer from the system generator, bcrypt on Windows and getrandom elsewhere, and
 * rewrites all of it from std::random_device if that source fails.
 */
#include "system_random.h"

#include <cerrno>
#include <random>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace dilrandom {

void SystemRandomBytes(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
#ifdef _WIN32
  bool ok = BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
#else
  bool ok = true;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(bytes + done, size - done, 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered anything, so the same range is asked for
      // again.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
#endif
  if (!ok) {
    std::random_device device;
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(device());
  }
}

}  // namespace dilrandom
