# Finds libgcrypt (with libgpg-error) and makes the target dil_gcrypt, linked statically where the
# packages ship static archives. Sets DIL_GCRYPT_FOUND.
set(DIL_GCRYPT_FOUND OFF)
if(TARGET dil_gcrypt)
  set(DIL_GCRYPT_FOUND ON)
  return()
endif()

if(FUZZ_ONLY AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  # Debian's -dev package is installed for i386 only (the two cannot sit side by side); the 64-bit
  # runtime library is always there. Its header is arch-neutral for the calls we make, so the
  # 64-bit fuzz build uses the i386 headers, copied apart from the other i386 headers.
  find_file(DIL_GCRYPT_SO64 libgcrypt.so.20 PATHS /usr/lib/x86_64-linux-gnu NO_DEFAULT_PATH)
  find_file(DIL_GCRYPT_H gcrypt.h PATHS /usr/include NO_DEFAULT_PATH)
  find_file(DIL_GPGERR_H gpg-error.h PATHS /usr/include/x86_64-linux-gnu /usr/include/i386-linux-gnu
            NO_DEFAULT_PATH)
  if(DIL_GCRYPT_SO64 AND DIL_GCRYPT_H AND DIL_GPGERR_H)
    set(dir ${CMAKE_BINARY_DIR}/gcrypt-include)
    file(COPY ${DIL_GCRYPT_H} ${DIL_GPGERR_H} DESTINATION ${dir})
    add_library(dil_gcrypt INTERFACE)
    target_include_directories(dil_gcrypt SYSTEM INTERFACE ${dir})
    target_link_libraries(dil_gcrypt INTERFACE ${DIL_GCRYPT_SO64})
    set(DIL_GCRYPT_FOUND ON)
  endif()
  return()
endif()

find_path(DIL_GCRYPT_INCLUDE gcrypt.h)
find_library(DIL_GCRYPT_LIB NAMES libgcrypt.a gcrypt)
find_library(DIL_GPGERR_LIB NAMES libgpg-error.a gpg-error)
if(DIL_GCRYPT_INCLUDE AND DIL_GCRYPT_LIB AND DIL_GPGERR_LIB)
  add_library(dil_gcrypt INTERFACE)
  target_include_directories(dil_gcrypt SYSTEM INTERFACE ${DIL_GCRYPT_INCLUDE})
  target_link_libraries(dil_gcrypt INTERFACE ${DIL_GCRYPT_LIB} ${DIL_GPGERR_LIB})
  if(WIN32)
    target_link_libraries(dil_gcrypt INTERFACE ws2_32)
  elseif(DIL_GCRYPT_LIB MATCHES "\\.a$")
    # The archives' symbols stay inside our DIL2; only dil2.h is exported.
    target_link_options(dil_gcrypt INTERFACE "LINKER:--exclude-libs,libgcrypt.a:libgpg-error.a")
  endif()
  set(DIL_GCRYPT_FOUND ON)
endif()
