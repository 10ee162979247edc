# cmake -DOBJDUMP=<objdump> -DDLL=<calvex.dll> -P check_instruction_counts.cmake
#
# Each export of calvex.dll runs straight through to its first `ret`; this
# counts the instructions up to and including it and checks each against
# the least the function can be done in.
set(limits IsInitialized=2 MathAdd=5 MathSub=5 MathMul=5 MathDiv=8)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OBJDUMP} -d ${DLL} OUTPUT_VARIABLE disassembly COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" _ "${headers}")
set(image_base ${CMAKE_MATCH_1})

# Ordinal order: the export address table and the name table agree here
# because names and ordinals are assigned in the same order.
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\] ([0-9a-f]+) Export RVA" rva_lines "${headers}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z]+\n" name_lines "${headers}")

string(REPLACE "\n" ";" lines "${disassembly}")
set(failures 0)
list(LENGTH rva_lines count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET rva_lines ${i} rva_line)
  list(GET name_lines ${i} name_line)
  string(REGEX MATCH "([0-9a-f]+) Export RVA" _ "${rva_line}")
  math(EXPR address "0x${image_base} + 0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX MATCH "\\] ([A-Za-z]+)" _ "${name_line}")
  set(name ${CMAKE_MATCH_1})
  string(SUBSTRING "${address}" 2 -1 address)
  string(TOLOWER "${address}" address)

  set(counting FALSE)
  set(instructions 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *${address}:")
      set(counting TRUE)
    endif()
    if(counting AND line MATCHES "^ *[0-9a-f]+:\t")
      math(EXPR instructions "${instructions} + 1")
      if(line MATCHES "\tret")
        break()
      endif()
    endif()
  endforeach()

  string(REGEX MATCH "${name}=([0-9]+)" _ "${limits}")
  set(limit ${CMAKE_MATCH_1})
  if(instructions EQUAL 0 OR instructions GREATER limit)
    message(SEND_ERROR "${name}: ${instructions} instructions, at most ${limit}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${name}: ${instructions} instructions (at most ${limit})")
  endif()
endforeach()
if(NOT count EQUAL 5)
  message(FATAL_ERROR "expected 5 exports, found ${count}")
endif()
