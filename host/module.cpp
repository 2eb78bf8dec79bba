// Loading plugin files: dlopen / LoadLibrary behind one small interface.
#include "module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <vector>

namespace host {

#if defined(_WIN32)

// Wraps the platform's loader: one set of functions calls the Win32 API, the other dlopen and its
// relatives, and the preprocessor picks one set. A handle from OpenModule serves ModuleSymbol for
// lookups and ends in CloseModule, which releases it and then asks the loader whether the module
// is still mapped. ProgramFolder stands apart and cuts its result from the path of the running
// executable.
void* OpenModule(const std::string& path, std::string* error) {
  HMODULE m = LoadLibraryA(path.c_str());
  if (!m && error) *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(m);
}

void* ModuleSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool CloseModule(void* module) {
  // Any address inside the module finds it while it is mapped.
  void* probe = ModuleSymbol(module, "REALPluginMain");
  // An HMODULE is the module's base address, so it serves as the probe when the symbol is absent.
  if (!probe) probe = module;
  FreeLibrary(static_cast<HMODULE>(module));
  HMODULE still = nullptr;
  return !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCSTR>(probe), &still);
}

std::string ProgramFolder() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return ".";
    // A result equal to the buffer size means the path was cut off, so the buffer doubles and the
    // call is repeated.
    if (n < buf.size()) {
      std::string path(buf.data(), n);
      size_t cut = path.find_last_of("\\/");
      return cut == std::string::npos ? "." : path.substr(0, cut);
    }
    buf.resize(buf.size() * 2);
  }
}

#else

void* OpenModule(const std::string& path, std::string* error) {
  void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m && error) {
    const char* e = dlerror();
    *error = e ? e : "dlopen failed";
  }
  return m;
}

void* ModuleSymbol(void* module, const char* name) { return dlsym(module, name); }

bool CloseModule(void* module) {
  Dl_info info{};
  void* probe = dlsym(module, "REALPluginMain");
  std::string path;
  // The name is copied before dlclose, since the loader's own string may go away with the module.
  if (probe && dladdr(probe, &info) && info.dli_fname) path = info.dli_fname;
  dlclose(module);
  if (path.empty()) return true;
  void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!again) return true;
  // RTLD_NOLOAD maps nothing new, but a handle it returns adds a reference, which must be given
  // back.
  dlclose(again);
  return false;
}

std::string ProgramFolder() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string path(buf.data(), static_cast<size_t>(n));
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? "." : path.substr(0, cut);
}

#endif

}  // namespace host
