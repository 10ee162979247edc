# cmake -DBIN_DIR=<deliverables folder> -DWORK_DIR=<folder> -P check_size_limits.cmake
#
# The size check (check_sizes.cmake) chooses the probe's limit by the value
# it is given for LINKER_WRITES_LIST_MARKERS, as CMake reads a truth value:
# it runs here on a folder of copies of the deliverables whose probe has
# grown to 4096 bytes (its size from binutils 2.44), given each value the
# build can pass and none. Only a true value allows 4096 bytes; a false or
# empty one is still a value given, and keeps the limit of 3584.
set(probe_size 4096)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(file calvex.dll arithprobe.exe childgreeter.exe)
  file(COPY_FILE ${BIN_DIR}/${file} ${WORK_DIR}/${file})
endforeach()
# The probe's own bytes, then the padding that brings it to 4096.
file(SIZE ${WORK_DIR}/arithprobe.exe size)
if(size GREATER probe_size)
  message(FATAL_ERROR "arithprobe.exe is ${size} bytes, more than the ${probe_size} of the copy this check makes")
endif()
math(EXPR padding "${probe_size} - ${size}")
if(padding GREATER 0)
  string(REPEAT "P" ${padding} bytes)
  file(APPEND ${WORK_DIR}/arithprobe.exe "${bytes}")
endif()

# value given (<none>: not given)|the error the check must stop with (none: it passes)
set(cases
  "ON|"
  "OFF|arithprobe.exe: ${probe_size} bytes, at most 3584"
  "|arithprobe.exe: ${probe_size} bytes, at most 3584"
  "<none>|arithprobe.exe: ${probe_size} bytes, at most 3584")
foreach(case IN LISTS cases)
  string(REGEX MATCH "^([^|]*)\\|(.*)$" row "${case}")
  set(value "${CMAKE_MATCH_1}")
  set(expected "${CMAKE_MATCH_2}")
  if(value STREQUAL "<none>")
    set(given "")
    set(name "LINKER_WRITES_LIST_MARKERS not given")
  else()
    set(given "-DLINKER_WRITES_LIST_MARKERS=${value}")
    set(name "LINKER_WRITES_LIST_MARKERS='${value}'")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DBIN_DIR=${WORK_DIR} ${given}
                          -P ${CMAKE_CURRENT_LIST_DIR}/check_sizes.cmake
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  # CMake wraps an error's text at spaces, on indented lines.
  string(REGEX REPLACE "[ \n]+" " " said "${output}${error}")
  string(FIND "${said}" " ${expected}" at)
  if(expected STREQUAL "" AND NOT result EQUAL 0)
    message(SEND_ERROR "${name}: the size check failed on a ${probe_size}-byte probe: ${output}${error}")
  elseif(NOT expected STREQUAL "" AND result EQUAL 0)
    message(SEND_ERROR "${name}: the size check passed a ${probe_size}-byte probe (exit 0): ${output}${error}")
  elseif(NOT expected STREQUAL "" AND at EQUAL -1)
    message(SEND_ERROR "${name}: the size check did not say \"${expected}\": ${output}${error}")
  elseif(expected STREQUAL "")
    message(STATUS "${name}: a ${probe_size}-byte probe passes")
  else()
    message(STATUS "${name}: ${expected}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
