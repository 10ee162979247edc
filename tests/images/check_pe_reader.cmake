# cmake -DDLL=<calvex.dll> -DXXD=<xxd> -DWORK_DIR=<folder> -P check_pe_reader.cmake
#
# The CMake PE reader (cmake/PeFile.cmake) on calvex.dll and on copies of
# it made by the patcher (cmake/PePatch.cmake), each breaking one of the
# reader's rules: the real file reads; each broken copy stops the reader
# with an error that names the copy and says exactly what is wrong. Copies
# that bend the file as far as a rule allows still read.
#
# cmake -DREAD=<file> -P check_pe_reader.cmake reads one file as the
# build's scripts do: the headers (the hardening gate) and the exports
# (the export checks).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/PePatch.cmake)

if(DEFINED READ)
  pe_read(${READ})
  pe_exports()
  pe_debugging_sections(debugging)
  message(STATUS "${READ}: exports ${pe_export_names}; debugging sections: ${debugging}")
  return()
endif()

# The real file's layout, through the reader itself.
pe_read(${DLL})
set(size ${pe_size})
pe_field_value(pe pe_header_offset)
math(EXPR pe_3_short "${size} - 3")
# The section table's last whole section inside the file, plus one.
math(EXPR sections_past_file "(${size} - ${pe_section_table}) / 40 + 1")
math(EXPR past_table "${pe_section_table} + ${sections_past_file} * 40")
pe_field_value(text_offset section 0 raw_offset)
math(EXPR text_past_file "${size} - ${text_offset} + 1")
pe_field_value(bss section .bss virtual_address)
math(EXPR bss_shown "${bss}" OUTPUT_FORMAT HEXADECIMAL)
# The export section: where its file bytes end, as an rva.
pe_directory(0 export_rva export_size)
pe_offset(directory ${export_rva} 40)
pe_section_at(export_section ${export_rva})
pe_file_section(index export_section_end ${directory})
math(EXPR export_end_rva "${export_rva} + ${export_section_end} - ${directory}")
pe_field_value(function_count export function_count)
pe_field_value(name_count export name_count)
math(EXPR function_bytes "${function_count} * 4")
math(EXPR name_bytes "${name_count} * 4")
math(EXPR ordinal_bytes "${name_count} * 2")
foreach(table directory:40 function:${function_bytes} name:${name_bytes} ordinal:${ordinal_bytes})
  string(REPLACE ":" ";" table ${table})
  list(GET table 0 what)
  list(GET table 1 bytes)
  # The table's last byte one past the section's file bytes.
  math(EXPR ${what}_past "${export_end_rva} - ${bytes} + 1")
  math(EXPR ${what}_past_shown "${${what}_past}" OUTPUT_FORMAT HEXADECIMAL)
endforeach()
# The last name runs to the end of its section's file bytes.
pe_exports()
list(GET pe_export_names -1 last_name)
pe_field(last_name_at last_name_bytes export name ${last_name})
math(EXPR last_name_end "${last_name_at} + ${last_name_bytes}")
pe_field_value(export_raw_offset section ${export_section} raw_offset)
math(EXPR export_bytes_to_last_zero "${last_name_end} - ${export_raw_offset}")
# A long section name, `/` and its offset in the string table, as the 8
# bytes of a section's name field. The string table starts with its size:
# with the symbol table pointed at the pointer's own field it is that
# field's offset; pointed at the image base it is the base (a large
# number), and an offset from there reaches section 0's name, `.text`.
function(long_name_field var offset)
  string(HEX "/${offset}" hex)
  string(LENGTH "${hex}" digits)
  math(EXPR padding "16 - ${digits}")
  string(REPEAT "0" ${padding} zeros)
  set(${var} "${hex}${zeros}" PARENT_SCOPE)
endfunction()
pe_field(symbol_table_at bytes symbol_table)
long_name_field(past_strings ${symbol_table_at})
pe_field(image_base_at bytes image_base)
math(EXPR to_text_name "${pe_section_table} - ${image_base_at}")
long_name_field(text_name ${to_text_name})

# name|expected error, empty where the copy reads|patches, comma-separated
set(cases
  "too short for a DOS header|63 bytes, too short for a DOS header|file cut 63"
  "MZ, first byte|no MZ signature|mz bytes 005a"
  "MZ, second byte|no MZ signature|mz bytes 4d00"
  "PE header offset past the end|4 bytes at offset 2147418112 lie outside the file|pe_header_offset set 0x7fff0000"
  "PE signature 3 bytes before the end|4 bytes at offset ${pe_3_short} lie outside the file (${size} bytes)|pe_header_offset set ${pe_3_short}"
  "PE signature, byte 0|no PE signature at offset ${pe}|signature bytes 00450000"
  "PE signature, byte 1|no PE signature at offset ${pe}|signature bytes 50580000"
  "PE signature, byte 2|no PE signature at offset ${pe}|signature bytes 50450100"
  "PE signature, byte 3|no PE signature at offset ${pe}|signature bytes 50450001"
  "PE32+|a PE32+ (64-bit) image, not PE32|magic set 0x20b"
  "magic, low byte|optional header magic 263, not PE32|magic set 0x107"
  "magic, high byte|optional header magic 779, not PE32|magic set 0x30b"
  "17 data directories in a header that holds them|17 data directories do not fit an optional header of 232 bytes|optional_size resize 232, directory_count set 17"
  "16 data directories in a header of 15|16 data directories do not fit an optional header of 216 bytes|optional_size resize 216"
  "15 data directories in a header of 15||optional_size resize 216, directory_count set 15"
  "no sections|a section table of 0 sections|section_count set 0"
  "section table one section past the file|a section table of ${sections_past_file} sections at offset ${pe_section_table} does not fit the file|section_count set ${sections_past_file}"
  "section bytes one past the file|section 0: ${text_past_file} bytes at offset ${text_offset} lie past the end of the file|section 0 raw_size set ${text_past_file}"
  "truncated|lie past the end of the file|file cut 2048"
  "export directory past the directory count|no export directory|directory_count set 0"
  "export directory outside the sections|40 bytes at rva 0xff00 lie in no section's file bytes|directory 0 rva set 0xff00"
  "export directory in the headers|40 bytes at rva 0x40 lie in no section's file bytes|directory 0 rva set 0x40"
  "export directory in memory without file bytes|40 bytes at rva ${bss_shown} lie in no section's file bytes|directory 0 rva set ${bss}"
  "export directory one byte past its section|40 bytes at rva ${directory_past_shown} lie in no section's file bytes|directory 0 rva set ${directory_past}"
  "function table one byte past its section|${function_bytes} bytes at rva ${function_past_shown} lie in no section's file bytes|export functions_rva set ${function_past}"
  "name table one byte past its section|${name_bytes} bytes at rva ${name_past_shown} lie in no section's file bytes|export names_rva set ${name_past}"
  "ordinal table one byte past its section|${ordinal_bytes} bytes at rva ${ordinal_past_shown} lie in no section's file bytes|export ordinals_rva set ${ordinal_past}"
  "name outside the sections|1 bytes at rva 0xff00 lie in no section's file bytes|export name_rva 0 set 0xff00"
  "name without its zero|the name at offset ${last_name_at} has no zero byte before offset ${export_section_end}|export name ${last_name} fill-to-section-end 78"
  "name ending at its section's last file byte||section ${export_section} raw_size set ${export_bytes_to_last_zero}"
  "ordinal index past the function table|ordinal index ${function_count} lies past the function table of ${function_count}|export ordinal 0 set ${function_count}"
  "long section name without a symbol table|section 1: the long name /4 but no symbol table to hold it|section 1 name bytes 2f34000000000000"
  "long section name at the string table's end|section 1: the long name /${symbol_table_at} lies outside the string table of ${symbol_table_at} bytes|symbol_table set ${symbol_table_at}, section 1 name bytes ${past_strings}")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -DREAD=${DLL} -P ${CMAKE_CURRENT_LIST_FILE}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(SEND_ERROR "the real ${DLL} does not read:\n${error}")
endif()

foreach(case IN LISTS cases)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|([^|]*)$" row "${case}")
  set(name "${CMAKE_MATCH_1}")
  set(expected "${CMAKE_MATCH_2}")
  string(REPLACE ", " ";" patches "${CMAKE_MATCH_3}")
  pe_read(${DLL})
  foreach(patch IN LISTS patches)
    string(REPLACE " " ";" words "${patch}")
    pe_patch(${words})
  endforeach()
  string(MAKE_C_IDENTIFIER "${name}" file_name)
  set(bad ${WORK_DIR}/${file_name}.dll)
  pe_write(${bad})
  execute_process(COMMAND ${CMAKE_COMMAND} -DREAD=${bad} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  string(FIND "${error}" "${bad}: " names_file)
  string(FIND "${error}" "${expected}" says_what)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${name}: the reader stopped on ${bad}, which it should read: ${error}")
    else()
      message(STATUS "${name}: reads")
    endif()
  elseif(result EQUAL 0)
    message(SEND_ERROR "${name}: the reader took ${bad}")
  elseif(names_file EQUAL -1 OR says_what EQUAL -1)
    message(SEND_ERROR "${name}: expected an error naming ${bad} with \"${expected}\", got: ${error}")
  else()
    message(STATUS "${name}: ${expected}")
  endif()
endforeach()

# A long name that the string table holds reads as that name.
pe_read(${DLL})
pe_section_name(text 0)
pe_patch(symbol_table set ${image_base_at})
pe_patch(section 1 name bytes ${text_name})
pe_section_name(name 1)
if(NOT name STREQUAL text)
  message(SEND_ERROR "long section name read from the string table: `${name}`, not `${text}`")
else()
  message(STATUS "long section name read from the string table: ${name}")
endif()
