# Plugin sources of the object handle registry.
set(REGISTRY_SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry.cpp ${CMAKE_CURRENT_LIST_DIR}/record_table.cpp)
