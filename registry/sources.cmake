# Plugin sources of the object handle registry.
set(REGISTRY_SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry.cpp ${CMAKE_CURRENT_LIST_DIR}/record_table.cpp)
# Every lookup calls FD_IsPointerObject first: through the GOT rather than a PLT stub.
if(NOT WIN32)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/registry.cpp PROPERTIES COMPILE_OPTIONS -fno-plt)
endif()
