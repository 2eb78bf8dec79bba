# add_host_plugin(NAME target [OUTPUT_NAME name] SOURCES a.cpp ... [LIBS lib ...])
# A plugin as the host loads it: a shared library named <name>.so / <name>.dll in the bin folder,
# exporting REALPluginMain and nothing else, linked with the debugger-output stand-in. On Linux,
# -fno-gnu-unique keeps the library unloadable, so that tests can unload and load it again.
set(HOST_PLUGIN_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(add_host_plugin)
  cmake_parse_arguments(P "" "NAME;OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT P_OUTPUT_NAME)
    set(P_OUTPUT_NAME ${P_NAME})
  endif()
  add_library(${P_NAME} SHARED ${P_SOURCES})
  project_target_settings(${P_NAME})
  set_target_properties(${P_NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${P_OUTPUT_NAME})
  target_link_libraries(${P_NAME} PRIVATE win32_debug_output ${P_LIBS})
  if(WIN32)
    target_sources(${P_NAME} PRIVATE ${HOST_PLUGIN_CMAKE_DIR}/plugin_exports.def)
  else()
    target_compile_options(${P_NAME} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
    target_link_options(${P_NAME} PRIVATE -Wl,--version-script=${HOST_PLUGIN_CMAKE_DIR}/plugin_exports.map)
    set_property(TARGET ${P_NAME} APPEND PROPERTY LINK_DEPENDS ${HOST_PLUGIN_CMAKE_DIR}/plugin_exports.map)
  endif()
endfunction()
