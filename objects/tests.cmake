# NewtonDILObject's and the handler classes' tests: the plugin through the host runtime on the DIL2
# test double (its FD_ calls run on the real frame model), and the plugin code on its own.
add_varnel_test(NAME object_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/containment_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_lifecycle_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_slots_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print_stream_test.cpp
)
add_varnel_unit_test(NAME object_unit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/object_unit_test.cpp LIBS host_runtime varnel_failing_new)
