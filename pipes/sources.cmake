# NewtonDILPipe's plugin sources.
set(PIPES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pipe_class.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_transfer.cpp
)
