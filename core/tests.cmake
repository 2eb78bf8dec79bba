# Tests of the plugin core: through the host runtime, and on the plugin code itself.
add_varnel_test(NAME varnel_core_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_test.cpp)
add_varnel_unit_test(NAME varnel_core_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_state_test.cpp ${CMAKE_CURRENT_LIST_DIR}/debug_output_test.cpp
  LIBS host_runtime)
