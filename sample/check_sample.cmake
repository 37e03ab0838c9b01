# Writes a fresh sample board with makeboard and compares it byte for byte
# with the shipped sample/USERS.BBS.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND "${MAKEBOARD}" "${SCRATCH}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "makeboard failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${SCRATCH}/USERS.BBS" "${SAMPLE}"
  RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "sample/USERS.BBS differs from what makeboard writes")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
