# Toolchain of the 32-bit part of the fuzz64 build: clang -m32 with Debian's i386 multiarch
# libraries, every file instrumented for libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
# The sanitizer runtime is shared, so that the plugin (linked with --no-undefined) finds it too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
# Plugins call the host's routines through pointers of their own declared types, resolved by name,
# as the plugin interface has it: -fsanitize=function would report each such call.
set(flags "-m32 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer")
set(CMAKE_C_FLAGS_INIT "${flags}")
set(CMAKE_CXX_FLAGS_INIT "${flags}")
execute_process(COMMAND clang -m32 -print-file-name=libclang_rt.asan-i386.so
                OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(runtime_dir "${asan_runtime}" DIRECTORY)
set(link "-m32 -shared-libasan -fsanitize=address,undefined -fno-sanitize=function -Wl,-rpath,${runtime_dir}")
# The runtime must be loaded first: programs name the C++ library themselves, after it (the driver
# would put it first for libFuzzer).
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link} -nostdlib++")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-lstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link}")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_PREFIX_PATH /usr/lib/i386-linux-gnu/cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
