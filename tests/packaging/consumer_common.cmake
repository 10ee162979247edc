# What every consumer shares: a fresh work folder and the run under Wine,
# checked against the five lines app.c must print.
set(expected_lines
  "IsInitialized() = 1"
  "MathAdd(2000000000, 2000000000) = -294967296"
  "MathSub(3, 10) = -7"
  "MathMul(65537, 65537) = 131073"
  "MathDiv(-7, 2) = -4")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# step(<what> <command...>): runs one build step; stops with its output.
function(step what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
endfunction()

# run_consumer(<program>): runs it under Wine and checks its output.
function(run_consumer program)
  get_filename_component(dir ${program} DIRECTORY)
  execute_process(COMMAND ${WINE_EXEC} ${program} WORKING_DIRECTORY ${dir}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  list(JOIN expected_lines "\r\n" expected)
  string(APPEND expected "\r\n")
  if(NOT result EQUAL 0 OR NOT output STREQUAL expected)
    message(FATAL_ERROR "${program} ended with ${result} and printed:\n${output}\n"
                        "expected:\n${expected}\n${errors}")
  endif()
  message(STATUS "${program} printed the five results")
endfunction()
