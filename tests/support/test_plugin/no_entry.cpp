// A shared library that is no plugin: it exports something, but no REALPluginMain.
#if defined(_WIN32)
extern "C" __declspec(dllexport) int Unrelated() { return 1; }
#else
extern "C" __attribute__((visibility("default"))) int Unrelated() { return 1; }
#endif
