# cmake -DDLL=<calvex.dll> -DXXD=<xxd> -DWORK_DIR=<folder> -P check_pe_reader.cmake
#
# The CMake PE reader (cmake/PeFile.cmake) on calvex.dll and on copies of
# it with one fault each: the real file reads; each malformed copy stops the
# reader with an error that names the copy and says what is wrong. The
# copies are the real file's bytes as hex digits, patched, and written back
# as binary by xxd.
#
# cmake -DREAD=<file> -P check_pe_reader.cmake reads one file as the
# build's scripts do: the headers (the hardening gate) and the exports
# (the export checks).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/PeFile.cmake)

if(DEFINED READ)
  pe_read(${READ})
  pe_exports()
  message(STATUS "${READ}: exports ${pe_export_names}")
  return()
endif()

# patch(<offset> <hex digits>): the bytes at offset in `hex` replaced.
function(patch offset digits)
  math(EXPR at "(${offset}) * 2")
  string(LENGTH "${digits}" length)
  math(EXPR after "${at} + ${length}")
  string(SUBSTRING "${hex}" 0 ${at} head)
  string(SUBSTRING "${hex}" ${after} -1 tail)
  set(hex "${head}${digits}${tail}" PARENT_SCOPE)
endfunction()

# The real file's layout, through the reader itself.
pe_read(${DLL})
set(hex "${pe_hex}")
pe_le(pe 0x3C 4)
pe_directory(0 export_rva export_size)
pe_offset(directory ${export_rva} 40)
pe_le(ordinals_rva "${directory} + 36" 4)
pe_offset(ordinals ${ordinals_rva} 2)
pe_le(names_rva "${directory} + 32" 4)
pe_offset(names ${names_rva} 4)
pe_le(first_name_rva ${names} 4)
pe_offset(first_name ${first_name_rva} 1)
pe_section_end(names_section_end ${first_name_rva})
# The last name (the names lie one after another) runs to the end of its
# section's file bytes, its zero and the padding overwritten.
string(HEX "MathSub" last_name)
string(FIND "${hex}" "${last_name}00" last_name_digit)
math(EXPR odd "${last_name_digit} % 2")
if(last_name_digit EQUAL -1 OR odd)
  message(FATAL_ERROR "${DLL}: no export name MathSub to cut")
endif()
math(EXPR last_name_zero "(${last_name_digit} + 14) / 2")
math(EXPR run_length "${names_section_end} - ${last_name_zero}")
string(REPEAT "78" ${run_length} run)

# name|expected error|offset|hex digits (offset "cut" keeps that many bytes)
set(cases
  "no MZ|no MZ signature|0|4d00"
  "no PE signature|no PE signature|${pe}|50580000"
  "PE32+|a PE32+ (64-bit) image|${pe} + 24|0b02"
  "header offset past the end|lie outside the file|0x3C|0000ff7f"
  "too many data directories|17 data directories do not fit|${pe} + 24 + 92|11000000"
  "truncated|lie past the end of the file|cut|2048"
  "export directory outside the sections|lie in no section's file bytes|${pe} + 24 + 96|00ff0000"
  "name without its zero|has no zero byte|${last_name_zero}|${run}"
  "ordinal index past the function table|ordinal index 5 lies past the function table of 5|${ordinals}|0500")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -DREAD=${DLL} -P ${CMAKE_CURRENT_LIST_FILE}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(SEND_ERROR "the real ${DLL} does not read:\n${error}")
endif()

set(index 0)
foreach(case IN LISTS cases)
  math(EXPR index "${index} + 1")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 expected)
  list(GET fields 2 offset)
  list(GET fields 3 digits)
  set(hex "${pe_hex}")
  if(offset STREQUAL "cut")
    math(EXPR keep "${digits} * 2")
    string(SUBSTRING "${hex}" 0 ${keep} hex)
  else()
    patch("${offset}" "${digits}")
  endif()
  set(bad ${WORK_DIR}/case-${index}.dll)
  file(WRITE ${bad}.hex "${hex}")
  execute_process(COMMAND ${XXD} -r -p ${bad}.hex ${bad} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -DREAD=${bad} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  string(FIND "${error}" "${bad}: " names_file)
  string(FIND "${error}" "${expected}" says_what)
  if(result EQUAL 0)
    message(SEND_ERROR "${name}: the reader took ${bad}")
  elseif(names_file EQUAL -1 OR says_what EQUAL -1)
    message(SEND_ERROR "${name}: expected an error naming ${bad} with \"${expected}\", got: ${error}")
  else()
    message(STATUS "${name}: ${expected}")
  endif()
endforeach()
