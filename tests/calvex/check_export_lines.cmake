# cmake -DOBJDUMP=<objdump> -DDLL=<library> -DEXPORT_COUNT=<n> -P check_export_lines.cmake
#
# Each of the library's EXPORT_COUNT exports lies inside one 64-byte cache
# line: a call into code that runs on into the next line fetches two lines
# every time. The image's sections are page-aligned and it loads at a 64 KB
# boundary, so an address's offset within its line is the same in the file
# and in a running process.
set(line_size 64)
include(${CMAKE_CURRENT_LIST_DIR}/read_exports.cmake)
read_exports(${OBJDUMP} ${DLL})

foreach(name IN LISTS export_names)
  set(start ${export_${name}_start})
  set(end ${export_${name}_end})
  math(EXPR size "${end} - ${start}")
  math(EXPR offset "${start} % ${line_size}")
  math(EXPR first_line "${start} / ${line_size}")
  math(EXPR last_line "(${end} - 1) / ${line_size}")
  math(EXPR shown "${start}" OUTPUT_FORMAT HEXADECIMAL)
  if(export_${name}_instructions EQUAL 0)
    message(SEND_ERROR "${name}: no code found at ${shown}")
  elseif(NOT first_line EQUAL last_line)
    message(SEND_ERROR "${name}: ${size} bytes at ${shown}, offset ${offset} in its ${line_size}-byte line, run into the next line")
  else()
    message(STATUS "${name}: ${size} bytes at ${shown}, offset ${offset} in its ${line_size}-byte line")
  endif()
endforeach()
list(LENGTH export_names count)
if(NOT count EQUAL EXPORT_COUNT)
  message(FATAL_ERROR "expected ${EXPORT_COUNT} exports, found ${count}")
endif()
