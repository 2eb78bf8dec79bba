# Installs the build into PREFIX (stripped) and checks the folder on its own: plugin-info loads
# Varnel and Sedra from it, and newton-dock loads Varnel from beside itself.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --strip
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

foreach(plugin ${VARNEL} ${SEDRA})
  execute_process(COMMAND ${RUN} ${PREFIX}/plugin-info${EXE} ${PREFIX}/${plugin}
                  WORKING_DIRECTORY ${PREFIX} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "no problems")
    message(FATAL_ERROR "plugin-info ${plugin} from the installed folder: ${rc}\n${out}\n${err}")
  endif()
endforeach()
if(NOT out MATCHES "SelectFolder")
  message(FATAL_ERROR "Sedra from the installed folder does not list SelectFolder:\n${out}")
endif()

execute_process(COMMAND ${RUN} ${PREFIX}/newton-dock${EXE} export ${PREFIX}/no-such-backup - --format text
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "holds no backup")
  message(FATAL_ERROR "newton-dock from the installed folder did not load Varnel: ${rc}\n${out}\n${err}")
endif()

if(NOT EXE)
  execute_process(COMMAND readelf -d ${PREFIX}/${VARNEL} OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "\\$ORIGIN" OR dynamic MATCHES "${BUILD}")
    message(FATAL_ERROR "the installed Varnel's run path is not \$ORIGIN alone:\n${dynamic}")
  endif()
  execute_process(COMMAND readelf -S ${PREFIX}/${VARNEL} OUTPUT_VARIABLE sections)
  if(sections MATCHES "\\.symtab")
    message(FATAL_ERROR "the installed Varnel is not stripped")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
