# Shared build settings: warnings, sanitizers, the test framework and add_unit_test.

set(PROJECT_WARNINGS -Wall -Wextra -Wshadow -Wno-unused-parameter)

if(SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(WIN32)
  add_compile_options(-Wa,-mbig-obj)
endif()

if(NOT FUZZ_ONLY)
  if(WIN32)
    # Debian ships GoogleTest's sources; the Windows build compiles them with mingw.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(lib gtest gtest_main gmock gmock_main)
      if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
    find_package(benchmark QUIET)
  endif()
  include(GoogleTest)
endif()

# Compile settings every project target shares.
function(project_target_settings target)
  target_compile_options(${target} PRIVATE ${PROJECT_WARNINGS})
endfunction()

# add_unit_test(NAME name SOURCES a.cpp ... LIBS lib ...)
# One test program per call, run by CTest as one test (under Wine on the Windows build).
function(add_unit_test)
  cmake_parse_arguments(T "" "NAME;WORKING_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  project_target_settings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_WORKING_DIRECTORY)
    set(wd ${T_WORKING_DIRECTORY})
  else()
    set(wd ${CMAKE_BINARY_DIR}/bin)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no WORKING_DIRECTORY ${wd})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 600)
endfunction()

# All programs and shared libraries land in one folder, so that tests find plugins and DLLs beside them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
