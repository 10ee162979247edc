# cmake -DBUILD_DIR=<build> -DCPACK=<cpack> -DWINE_EXEC=<wine-exec> -DTOP_FOLDER=<name>
#       -DFAKE_LIBRARY=<a stand-in calvex.dll> [-DJUNIT=<file>] -P check_kit.cmake
#
# The check kit as a user meets it: the checks zip unpacked into a fresh
# folder of its own, with a space in its path, and its runner run there
# with cmd under Wine. Every program must pass and the summary must say
# so; then, in a copy whose calvex.dll is a stand-in that answers wrongly,
# the runner must report the failures and end non-zero. Given JUNIT, the
# first run's programs are written there as JUnit test cases, one per
# program, in the shape of ctest's --output-junit. The scratch folder lies
# in the build tree and is removed however the check ends.
set(work "${BUILD_DIR}/check kit")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
if(JUNIT)
  file(REMOVE "${JUNIT}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/kit_junit.cmake)

# fail(<message>): removes the scratch folder, then stops with the message.
function(fail text)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "${text}")
endfunction()

execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B "${work}/package"
                        -D CPACK_COMPONENTS_ALL=checks
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  fail("cpack failed:\n${output}")
endif()
file(GLOB zips "${work}/package/*-checks.zip")
list(LENGTH zips count)
if(NOT count EQUAL 1)
  fail("expected one checks zip, found: ${zips}")
endif()

# unpack(<folder>): the zip's one top folder, unpacked below <folder>.
function(unpack folder)
  file(MAKE_DIRECTORY "${folder}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY "${folder}" RESULT_VARIABLE status)
  file(GLOB top RELATIVE "${folder}" "${folder}/*")
  if(NOT status EQUAL 0 OR NOT top STREQUAL TOP_FOLDER)
    fail("the checks zip holds '${top}' at its top, not one folder ${TOP_FOLDER}")
  endif()
endfunction()

# run_kit(<kit folder> <output variable> <status variable> [program names])
function(run_kit kit output_var status_var)
  string(REPLACE "/" "\\" windows "Z:${kit}/run-checks.cmd")
  execute_process(COMMAND ${WINE_EXEC} cmd /c "${windows}" ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(REPLACE "\r" "" output "${output}")
  message("${output}")
  set(${output_var} "${output}" PARENT_SCOPE)
  set(${status_var} "${status}" PARENT_SCOPE)
endfunction()

# expect_run(<run> <output> <status> <expected status> <expected lines...>)
# The runner's lines for its programs, in its order, are exactly the
# expected ones ("passed  NAME" or "FAILED  NAME"), each failed one with
# its exit status; its summary counts them; it names the folder of the
# programs' output exactly when one failed; it ends with the expected status.
function(expect_run run output status expected_status)
  string(REGEX MATCHALL "\n(passed|FAILED)  [a-z_0-9]+  " lines "\n${output}")
  list(TRANSFORM lines STRIP)
  if(NOT lines STREQUAL ARGN)
    string(REPLACE ";" ", " lines "${lines}")
    string(REPLACE ";" ", " expected "${ARGN}")
    fail("${run}: the runner's program lines are '${lines}', not '${expected}'")
  endif()
  set(passed ${ARGN})
  list(FILTER passed INCLUDE REGEX "^passed  ")
  list(LENGTH passed passed)
  set(failed ${ARGN})
  list(FILTER failed INCLUDE REGEX "^FAILED  ")
  foreach(line IN LISTS failed)
    if(NOT output MATCHES "(^|\n)${line}  [^\n]*\\(exit status -?[1-9][0-9]*; output in [^\n]+\\)\n")
      fail("${run}: the runner's line '${line}' gives no exit status and output file")
    endif()
  endforeach()
  list(LENGTH failed failed)
  if(NOT output MATCHES "\n${passed} passed, ${failed} failed\n")
    fail("${run}: no summary '${passed} passed, ${failed} failed'")
  endif()
  if(output MATCHES "\nThe output of each program is in [^\n]+\n")
    set(names_output_folder 1)
  else()
    set(names_output_folder 0)
  endif()
  if(failed GREATER 0 AND NOT names_output_folder)
    fail("${run}: the runner does not name the folder of the programs' output")
  elseif(failed EQUAL 0 AND names_output_folder)
    fail("${run}: the runner names a folder of output although nothing failed")
  endif()
  if(NOT status STREQUAL expected_status)
    fail("${run}: the runner ended with ${status}, not ${expected_status}")
  endif()
endfunction()

# Every program of the kit passes.
set(good "${work}/unpacked/${TOP_FOLDER}")
unpack("${work}/unpacked")
# The release's library is in bin/ once; the fixtures hold only stand-ins
# and the second link that the relocation proof compares it with.
file(GLOB_RECURSE libraries RELATIVE "${good}" "${good}/calvex.dll")
list(FILTER libraries EXCLUDE REGEX "^tests/fixtures/")
if(NOT libraries STREQUAL "bin/calvex.dll")
  fail("the kit holds calvex.dll at '${libraries}', not once in bin/")
endif()
file(STRINGS "${good}/run-checks.cmd" programs REGEX "^  tests\\\\.*\\.exe")
run_kit("${good}" output status)
if(JUNIT)
  write_junit("${JUNIT}" "\n${output}" ${programs})
endif()
set(all_passed ${programs})
list(TRANSFORM all_passed REPLACE "^.*\\\\([a-z_0-9]+)\\.exe$" "passed  \\1")
expect_run("every program" "${output}" "${status}" 0 ${all_passed})

# A stand-in library in bin/ makes every program that uses it fail, the
# import tests, which link it at load time, included (the stand-in lacks
# MathAdd: Windows refuses to start them, Wine 8 aborts them at the first
# call); one that does not use it still passes. The runner runs the
# programs named, in its own order.
set(bad "${work}/broken/${TOP_FOLDER}")
unpack("${work}/broken")
file(COPY_FILE ${FAKE_LIBRARY} "${bad}/bin/calvex.dll" RESULT copied)
if(NOT copied EQUAL 0)
  fail("cannot put the stand-in library into the kit: ${copied}")
endif()
run_kit("${bad}" output status calvex_exports_test frame_release_test arithprobe_redirected_test
        calvex_import_test_c calvex_import_test_cpp)
expect_run("a stand-in library, four programs failing" "${output}" "${status}" 1
  "FAILED  calvex_exports_test" "FAILED  calvex_import_test_c" "FAILED  calvex_import_test_cpp"
  "passed  frame_release_test" "FAILED  arithprobe_redirected_test")
run_kit("${bad}" output status frame_release_test calvex_exports_test)
expect_run("a stand-in library, one program failing" "${output}" "${status}" 1
  "FAILED  calvex_exports_test" "passed  frame_release_test")

file(REMOVE_RECURSE "${work}")
