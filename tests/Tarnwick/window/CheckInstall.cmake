# Installs the build into a scratch prefix and checks what a desktop needs of it: the program, a
# menu entry that desktop-file-validate accepts, the icon, and the resources where the program
# looks for them. Run with -DBUILD=<build tree> -DPREFIX=<scratch prefix> -DSOURCE=<source tree>.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()

set(entry "${PREFIX}/share/applications/tarnwick.desktop")
foreach(file "${PREFIX}/bin/Tarnwick" "${entry}" "${PREFIX}/share/icons/hicolor/scalable/apps/tarnwick.svg"
             "${PREFIX}/share/tarnwick/DocxRenderer/index.html" "${PREFIX}/share/tarnwick/DocxRenderer/glue.js")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(EXISTS "${SOURCE}/resources/runtime/linux-x64/libonnxruntime.so.1" AND
   NOT EXISTS "${PREFIX}/lib/tarnwick/linux-x64/libonnxruntime.so.1")
  message(FATAL_ERROR "the ONNX Runtime library is not where the program looks for it")
endif()

execute_process(COMMAND desktop-file-validate "${entry}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR output MATCHES "error")
  message(FATAL_ERROR "desktop-file-validate refuses ${entry}:\n${output}")
endif()
file(STRINGS "${entry}" exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=Tarnwick %F")
  message(FATAL_ERROR "the menu entry starts '${exec}'")
endif()
file(REMOVE_RECURSE "${PREFIX}")
