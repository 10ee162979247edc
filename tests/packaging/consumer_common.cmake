include(${CMAKE_CURRENT_LIST_DIR}/run_folders.cmake)

# What a consumer script shares: a fresh work folder and the run under
# Wine, checked against the five lines app.c must print (app-output.txt,
# which checks/doc_consumer.py reads too).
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

# run_consumer(<program> <calvex.dll>): runs it under Wine and checks its
# output byte for byte (through files: execute_process and file(READ) drop
# the \r of each \r\n), the last line naming the calvex.dll it must have
# loaded (a file of this machine's, seen by Wine as Z:).
function(run_consumer program library)
  get_filename_component(dir ${program} DIRECTORY)
  string(REPLACE "/" "\\" library "Z:${library}")
  file(READ ${CONSUMER_DIR}/app-output.txt expected)
  string(REPLACE "\n" "\r\n" expected "${expected}")
  string(APPEND expected "calvex.dll = ${library}")
  file(WRITE ${WORK_DIR}/expected.txt "${expected}\r\n")
  execute_process(COMMAND ${WINE_EXEC} ${program} WORKING_DIRECTORY ${dir}
    OUTPUT_FILE ${WORK_DIR}/output.txt ERROR_VARIABLE errors RESULT_VARIABLE result)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/output.txt ${WORK_DIR}/expected.txt
    RESULT_VARIABLE differs)
  if(NOT result EQUAL 0 OR differs)
    file(READ ${WORK_DIR}/output.txt text)
    message(FATAL_ERROR "${program} ended with ${result} and printed\n${text}\nexpected\n${expected}\n"
                        "(byte for byte, line ends included: ${WORK_DIR}/output.txt against expected.txt)\n${errors}")
  endif()
  message(STATUS "${program} printed the five results, run with ${library}")
endfunction()
