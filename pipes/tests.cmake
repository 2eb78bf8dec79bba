# NewtonDILPipe's tests: the plugin on the DIL2 test double, driven through the host runtime.
add_varnel_test(NAME pipe_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pipe_open_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_io_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_session_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_reentry_test.cpp
)
