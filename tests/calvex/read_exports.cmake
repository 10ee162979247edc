# read_exports(<objdump> <dll>)
#
# Reads each export of a DLL: its start from the export table, and from the
# disassembly that runs from there to its first `ret`, its instructions and
# its end. Every export of calvex.dll runs straight through to that `ret`.
# Sets, in the caller's scope:
#   export_names                the exported names, in ordinal order
#   export_<name>_start         the address of its first byte
#   export_<name>_end           the address just past its `ret`
#   export_<name>_instructions  its instructions, the `ret` included
# Addresses are numbers; 0 instructions means nothing was found there.
function(read_exports objdump dll)
  execute_process(COMMAND ${objdump} -p ${dll} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${objdump} -d ${dll} OUTPUT_VARIABLE disassembly COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" _ "${headers}")
  set(image_base ${CMAKE_MATCH_1})

  # Ordinal order: the export address table and the name table agree here
  # because names and ordinals are assigned in the same order.
  string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\] ([0-9a-f]+) Export RVA" rva_lines "${headers}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z]+\n" name_lines "${headers}")
  string(REPLACE "\n" ";" lines "${disassembly}")

  set(names "")
  list(LENGTH rva_lines count)
  if(count EQUAL 0)
    set(export_names "" PARENT_SCOPE)
    return()
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET rva_lines ${i} rva_line)
    list(GET name_lines ${i} name_line)
    string(REGEX MATCH "([0-9a-f]+) Export RVA" _ "${rva_line}")
    math(EXPR start "0x${image_base} + 0x${CMAKE_MATCH_1}")
    string(REGEX MATCH "\\] ([A-Za-z]+)" _ "${name_line}")
    set(name ${CMAKE_MATCH_1})
    list(APPEND names ${name})

    # An instruction's line is `address:<tab>bytes<tab>mnemonic`; a long
    # instruction's further bytes come on a line without the mnemonic.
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
  endforeach()
  set(export_names "${names}" PARENT_SCOPE)
endfunction()
