# Unit tests of the handle registry, on the DIL2 test double.
add_varnel_unit_test(NAME registry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp ${CMAKE_CURRENT_LIST_DIR}/record_table_test.cpp LIBS host_runtime varnel_failing_new)
