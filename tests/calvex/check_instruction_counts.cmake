# cmake -DOBJDUMP=<objdump> -DDLL=<calvex.dll> -P check_instruction_counts.cmake
#
# Each export of calvex.dll runs straight through to its first `ret`; this
# counts the instructions up to and including it and checks each against
# the least the function can be done in.
set(limits IsInitialized=2 MathAdd=5 MathSub=5 MathMul=5 MathDiv=8)
include(${CMAKE_CURRENT_LIST_DIR}/read_exports.cmake)
read_exports(${OBJDUMP} ${DLL})

foreach(name IN LISTS export_names)
  set(instructions ${export_${name}_instructions})
  string(REGEX MATCH "${name}=([0-9]+)" _ "${limits}")
  set(limit ${CMAKE_MATCH_1})
  if(NOT name MATCHES "^(IsInitialized|MathAdd|MathSub|MathMul|MathDiv)$")
    message(SEND_ERROR "${name}: not an export of calvex.dll")
  elseif(instructions EQUAL 0 OR instructions GREATER limit)
    message(SEND_ERROR "${name}: ${instructions} instructions, at most ${limit}")
  else()
    message(STATUS "${name}: ${instructions} instructions (at most ${limit})")
  endif()
endforeach()
list(LENGTH export_names count)
if(NOT count EQUAL 5)
  message(FATAL_ERROR "expected 5 exports, found ${count}")
endif()
