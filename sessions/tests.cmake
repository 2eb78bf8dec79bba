# NewtonDILSession's and NewtonDILErrorHandler's tests: the plugin on the DIL2 test double,
# driven through the host runtime.
add_varnel_test(NAME session_lifecycle_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_handler_test.cpp
)
