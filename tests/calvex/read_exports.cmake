# read_exports(<objdump> <dll>)
#
# Reads each export of a DLL: its name and start from the file's own export
# directory (not from a tool's listing, whose columns change between
# versions), and from the disassembly that runs from there to its first
# `ret`, its instructions and its end. Every export of calvex.dll runs
# straight through to that `ret`. Sets, in the caller's scope:
#   export_names                the exported names, in name-table order
#   export_<name>_start         the address of its first byte
#   export_<name>_end           the address just past its `ret`
#   export_<name>_instructions  its instructions, the `ret` included
# Addresses are numbers; 0 instructions means nothing was found there.

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/FileBytes.cmake)

# offset_of(<var> <rva>): where the byte at rva lies in the file.
function(offset_of var rva)
  math(EXPR last "${section_count} - 1")
  foreach(i RANGE ${last})
    math(EXPR header "${optional} + ${optional_size} + ${i} * 40")
    read_le(virtual_address "${header} + 12" 4)
    read_le(raw_size "${header} + 16" 4)
    read_le(raw_offset "${header} + 20" 4)
    math(EXPR end "${virtual_address} + ${raw_size}")
    if(rva GREATER_EQUAL virtual_address AND rva LESS end)
      math(EXPR offset "${raw_offset} + ${rva} - ${virtual_address}")
      set(${var} ${offset} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${dll}: rva ${rva} lies in no section's file bytes")
endfunction()

# read_name(<var> <rva>): the zero-ended name at rva.
function(read_name var rva)
  offset_of(at ${rva})
  set(name "")
  foreach(length RANGE 64)
    read_le(byte ${at} 1)
    if(byte EQUAL 0)
      break()
    endif()
    string(ASCII ${byte} character)
    string(APPEND name "${character}")
    math(EXPR at "${at} + 1")
  endforeach()
  set(${var} "${name}" PARENT_SCOPE)
endfunction()

# decode_export(<name> <start>): the instructions from start to the first
# `ret`. An instruction's line is `address:<tab>bytes<tab>mnemonic`; a long
# instruction's further bytes come on a line without the mnemonic.
function(decode_export name start)
  math(EXPR wanted "${start}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${wanted}" 2 -1 wanted)
  string(TOLOWER "${wanted}" wanted)
  set(reading FALSE)
  set(instructions 0)
  set(end ${start})
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *${wanted}:")
      set(reading TRUE)
    endif()
    if(reading AND line MATCHES "^ *([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$")
      math(EXPR instructions "${instructions} + 1")
      set(address ${CMAKE_MATCH_1})
      set(mnemonic "${CMAKE_MATCH_3}")
      string(REGEX MATCHALL "[0-9a-f][0-9a-f]" bytes "${CMAKE_MATCH_2}")
      list(LENGTH bytes size)
      if(mnemonic MATCHES "^ret")
        math(EXPR end "0x${address} + ${size}")
        break()
      endif()
    endif()
  endforeach()
  set(export_${name}_start ${start} PARENT_SCOPE)
  set(export_${name}_end ${end} PARENT_SCOPE)
  set(export_${name}_instructions ${instructions} PARENT_SCOPE)
endfunction()

function(read_exports objdump dll)
  load_file_bytes(${dll})
  read_le(pe 0x3C 4)
  math(EXPR optional "${pe} + 24")
  read_le(section_count "${pe} + 6" 2)
  read_le(optional_size "${pe} + 20" 2)
  read_le(image_base "${optional} + 28" 4)
  read_le(export_rva "${optional} + 96" 4)

  offset_of(directory ${export_rva})
  read_le(count "${directory} + 24" 4)
  read_le(functions_rva "${directory} + 28" 4)
  read_le(names_rva "${directory} + 32" 4)
  read_le(ordinals_rva "${directory} + 36" 4)
  offset_of(functions ${functions_rva})
  offset_of(names ${names_rva})
  offset_of(ordinals ${ordinals_rva})

  execute_process(COMMAND ${objdump} -d ${dll} OUTPUT_VARIABLE disassembly COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" lines "${disassembly}")

  set(export_names "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      read_le(name_rva "${names} + ${i} * 4" 4)
      read_name(name ${name_rva})
      read_le(index "${ordinals} + ${i} * 2" 2)
      read_le(rva "${functions} + ${index} * 4" 4)
      math(EXPR start "${image_base} + ${rva}")
      decode_export(${name} ${start})
      list(APPEND export_names ${name})
      set(export_${name}_start ${export_${name}_start} PARENT_SCOPE)
      set(export_${name}_end ${export_${name}_end} PARENT_SCOPE)
      set(export_${name}_instructions ${export_${name}_instructions} PARENT_SCOPE)
    endforeach()
  endif()
  set(export_names "${export_names}" PARENT_SCOPE)
endfunction()
