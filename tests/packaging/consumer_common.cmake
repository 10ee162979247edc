include(${CMAKE_CURRENT_LIST_DIR}/run_folders.cmake)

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

# run_consumer(<program>): runs it under Wine and checks its output byte
# for byte (through files: execute_process and file(READ) drop the \r of
# each \r\n).
function(run_consumer program)
  get_filename_component(dir ${program} DIRECTORY)
  list(JOIN expected_lines "\r\n" expected)
  file(WRITE ${WORK_DIR}/expected.txt "${expected}\r\n")
  execute_process(COMMAND ${WINE_EXEC} ${program} WORKING_DIRECTORY ${dir}
    OUTPUT_FILE ${WORK_DIR}/output.txt ERROR_VARIABLE errors RESULT_VARIABLE result)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/output.txt ${WORK_DIR}/expected.txt
    RESULT_VARIABLE differs)
  if(NOT result EQUAL 0 OR differs)
    file(READ ${WORK_DIR}/output.txt output HEX)
    file(READ ${WORK_DIR}/expected.txt expected HEX)
    message(FATAL_ERROR "${program} ended with ${result} and printed (hex)\n${output}\n"
                        "expected\n${expected}\n${errors}")
  endif()
  message(STATUS "${program} printed the five results")
endfunction()
