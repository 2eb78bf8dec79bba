# The 32-bit fuzz targets of the plugin, in the FUZZ_PLUGIN build (clang -m32, every file
# instrumented by plugin32-toolchain.cmake): the plugin on the DIL2 test double, loaded into the
# host runtime. fuzz32_programs builds them and the plugin they load.
if(NOT TARGET varnel_fake OR NOT TARGET host_runtime)
  message(FATAL_ERROR "FUZZ_PLUGIN needs the plugin's test build and the host runtime")
endif()

add_executable(fuzz_registry_model ${CMAKE_CURRENT_LIST_DIR}/fuzz_registry_model.cpp)
project_target_settings(fuzz_registry_model)
# -rdynamic: the plugin, loaded later, reports its coverage to the fuzzer in this program.
target_link_options(fuzz_registry_model PRIVATE -fsanitize=fuzzer -rdynamic)
target_link_libraries(fuzz_registry_model PRIVATE host_runtime fake_dil dil2_headers)

add_custom_target(fuzz32_programs DEPENDS fuzz_registry_model varnel_fake)
