# NewtonDILObject's and the two handler classes' plugin sources.
set(OBJECTS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/containment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_class.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_lifecycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_make.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_slots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf8.cpp
)
