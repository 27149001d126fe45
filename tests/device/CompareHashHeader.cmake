# cmake -DGENERATED=<header the build made> -DCOPY=<checked-in copy> -P CompareHashHeader.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GENERATED} ${COPY}
  RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR
    "The device build's copy of the interface hash header is not what the build generates:\n"
    "  generated: ${GENERATED}\n  copy:      ${COPY}\n"
    "After a deliberate change of the interface definition, renew the copy:\n"
    "  cp ${GENERATED} ${COPY}")
endif()
message(STATUS "${COPY} matches the generated header")
