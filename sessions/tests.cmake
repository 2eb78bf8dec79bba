# NewtonDILSession's and NewtonDILErrorHandler's tests: the plugin on the DIL2 test double,
# driven through the host runtime.
add_varnel_test(NAME session_lifecycle_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_handler_test.cpp
)

# The session's operations (stores, soups, entries, cursors, remote calls, packages, device
# information, factories) and what the plugin registers, on the DIL2 test double.
add_varnel_test(NAME session_ops_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/session_soups_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cursor_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_remote_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_factories_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registration_test.cpp
)
