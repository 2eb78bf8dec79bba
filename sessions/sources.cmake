# NewtonDILSession's and NewtonDILErrorHandler's plugin sources.
set(SESSIONS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/error_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_class.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_lifecycle.cpp
)
list(APPEND SESSIONS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cursor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/newton_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_factories.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_remote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_soups.cpp
)
