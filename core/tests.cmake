# Tests of the plugin core: through the host runtime, and on the plugin code itself.
add_varnel_test(NAME varnel_core_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_test.cpp LIBS export_table)
if(TARGET varnel_core_test AND TARGET varnel)
  target_compile_definitions(varnel_core_test PRIVATE VARNEL_REAL_PLUGIN_BUILT)
  add_dependencies(varnel_core_test varnel)
endif()

add_varnel_unit_test(NAME varnel_core_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_state_test.cpp ${CMAKE_CURRENT_LIST_DIR}/debug_output_test.cpp
  LIBS host_runtime)

# The real plugin on our DIL2 (this program links DIL2 itself, never the test double).
if(TARGET varnel AND TARGET host_runtime)
  add_unit_test(NAME varnel_real_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/real_plugin_test.cpp
    LIBS host_runtime dil2)
  add_dependencies(varnel_real_test varnel)
endif()
