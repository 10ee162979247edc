# read_exports(<objdump> <dll>)
#
# Reads each export of a DLL: its name and start from the file's own export
# directory, through cmake/PeFile.cmake (not from a tool's listing, whose
# columns change between versions), and from the disassembly that runs
# from there to its first `ret`, its instructions and its end. Every
# export of calvex.dll runs straight through to that `ret`. Sets, in the
# caller's scope:
#   export_names                the exported names, in name-table order
#   export_<name>_start         the address of its first byte
#   export_<name>_end           the address just past its `ret`
#   export_<name>_instructions  its instructions, the `ret` included
# Addresses are numbers; 0 instructions means nothing was found there.

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/PeFile.cmake)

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
  pe_read(${dll})
  pe_exports()

  execute_process(COMMAND ${objdump} -d ${dll} OUTPUT_VARIABLE disassembly COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" lines "${disassembly}")

  foreach(name IN LISTS pe_export_names)
    math(EXPR start "${pe_image_base} + ${pe_export_${name}_rva}")
    decode_export(${name} ${start})
    set(export_${name}_start ${export_${name}_start} PARENT_SCOPE)
    set(export_${name}_end ${export_${name}_end} PARENT_SCOPE)
    set(export_${name}_instructions ${export_${name}_instructions} PARENT_SCOPE)
  endforeach()
  set(export_names "${pe_export_names}" PARENT_SCOPE)
endfunction()
