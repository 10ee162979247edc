# cmake -DBUILD_DIR=<build> -DCPACK=<cpack> -DWINE_EXEC=<wine-exec> -DTOP_FOLDER=<name>
#       -DFAKE_LIBRARY=<a stand-in calvex.dll> -DSTANDIN_DIR=<the stand-in programs and their runner>
#       [-DJUNIT=<file>] -P check_kit.cmake
#
# The check kit as a user meets it: the checks zip unpacked into a fresh
# folder of its own, with a space in its path, and its runner run there
# with cmd under Wine. Every program must pass and the summary must say
# so. Then the runner's own rules, in small kits of the same layout whose
# runner lists stand-in programs that end at once (tests/fixtures): with
# failing programs, a stand-in calvex.dll, names the kit lacks, it must
# report each program and name exactly, and end non-zero. Given JUNIT, the
# first run's programs are written there as JUnit test cases, one per
# program, in the shape of ctest's --output-junit. The scratch folder lies
# in the build tree and is removed however the check ends.
# Quoted words compare as words, whatever variables are set (CMP0054); a
# script run with -P sets no policies itself.
cmake_policy(VERSION 3.25)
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
# The runner's lines for its programs and for the names it lacks, in its
# order, are exactly the expected ones: "RESULT  NAME" (passed, FAILED or
# MISSING) checks the result alone, where a real program's time varies; a
# longer one is the whole line, a failed program's "(exit status N)" given
# without the file of its output, which must be NAME.txt in the folder the
# runner names. The summary counts the lines, a missing name as a failure;
# the runner names that folder exactly when a program failed (a missing
# name leaves no output); it ends with the expected status.
function(expect_run run output status expected_status)
  string(REGEX MATCHALL "\n(passed|FAILED|MISSING)  [^ \n]+" lines "\n${output}")
  list(TRANSFORM lines STRIP)
  list(TRANSFORM ARGN REPLACE "^([A-Za-z]+  [^ ]+).*$" "\\1" OUTPUT_VARIABLE heads)
  if(NOT lines STREQUAL heads)
    string(REPLACE ";" ", " lines "${lines}")
    string(REPLACE ";" ", " heads "${heads}")
    fail("${run}: the runner's program lines are '${lines}', not '${heads}'")
  endif()
  set(folder "")
  if(output MATCHES "\nThe output of each program is in ([^\n]+)\n")
    set(folder "${CMAKE_MATCH_1}")
  endif()
  set(passed 0)
  set(failed 0)
  set(programs_failed 0)
  foreach(expected IN LISTS ARGN)
    string(REGEX MATCH "^([A-Za-z]+)  ([^ ]+)" head "${expected}")
    set(result "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(NOT output MATCHES "(^|\n)${head}  ([^\n]*)")
      fail("${run}: the runner's line '${head}' says nothing after the name")
    endif()
    set(details "${CMAKE_MATCH_2}")
    if(result STREQUAL "passed")
      math(EXPR passed "${passed} + 1")
    else()
      math(EXPR failed "${failed} + 1")
    endif()
    if(result STREQUAL "FAILED")
      math(EXPR programs_failed "${programs_failed} + 1")
      if(NOT details MATCHES "^(.*)  \\(exit status (-?[1-9][0-9]*); output in ([^\n]+)\\)$")
        fail("${run}: the runner's line '${head}' gives no exit status and output file")
      endif()
      set(log "${CMAKE_MATCH_3}")
      set(details "${CMAKE_MATCH_1}  (exit status ${CMAKE_MATCH_2})")
      if(NOT log STREQUAL "${folder}\\${name}.txt")
        fail("${run}: the runner's line '${head}' names the output file '${log}', not ${name}.txt in the folder it names ('${folder}')")
      endif()
    endif()
    if(NOT expected STREQUAL head AND NOT "${head}  ${details}" STREQUAL expected)
      fail("${run}: the runner's line is '${head}  ${details}', not '${expected}'")
    endif()
  endforeach()
  if(NOT output MATCHES "\n${passed} passed, ${failed} failed\n")
    fail("${run}: no summary '${passed} passed, ${failed} failed'")
  endif()
  if(programs_failed GREATER 0 AND folder STREQUAL "")
    fail("${run}: the runner does not name the folder of the programs' output")
  elseif(programs_failed EQUAL 0 AND NOT folder STREQUAL "")
    fail("${run}: the runner names a folder of output although no program failed")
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
# The programs' case lists and reports (CALVEX_CASE_REPORTS, set by the
# test) come from this run alone: the runs below check the runner itself,
# with stand-ins.
unset(ENV{CALVEX_CASE_REPORTS})
if(JUNIT)
  write_junit("${JUNIT}" "\n${output}" ${programs})
endif()
set(all_passed ${programs})
list(TRANSFORM all_passed REPLACE "^.*\\\\([a-z_0-9]+)\\.exe$" "passed  \\1")
expect_run("every program" "${output}" "${status}" 0 ${all_passed})

# standin_kit(<folder> <calvex.dll>): a kit of the stand-in programs and
# their runner, with the library given in bin/, as <folder>/TOP_FOLDER.
function(standin_kit folder library)
  set(kit "${folder}/${TOP_FOLDER}")
  file(GLOB standins "${STANDIN_DIR}/*.exe")
  file(MAKE_DIRECTORY "${kit}/bin" "${kit}/tests/kit-standins")
  file(COPY ${standins} DESTINATION "${kit}/tests/kit-standins")
  file(COPY "${STANDIN_DIR}/run-checks.cmd" DESTINATION "${kit}")
  file(COPY_FILE "${library}" "${kit}/bin/calvex.dll" RESULT copied)
  if(NOT copied EQUAL 0)
    fail("cannot put ${library} into the stand-ins' kit: ${copied}")
  endif()
endfunction()

# A stand-in library in bin/ makes the program that uses it fail: it links
# calvex.dll at load time, found through bin\ on its PATH, and ends with
# status 4 on the stand-in's wrong answer (with the release's library, it
# passes in the next run); one that does not use it still passes. The
# runner runs the programs named, in its own order, and shows the line a
# program wrote for it, each program its own.
set(bad "${work}/stand-in library/${TOP_FOLDER}")
standin_kit("${work}/stand-in library" ${FAKE_LIBRARY})
run_kit("${bad}" output status kit_standin_passes kit_standin_linked kit_standin_fails kit_standin_reports)
expect_run("a stand-in library, two programs failing" "${output}" "${status}" 1
  "passed  kit_standin_reports  12 ms, 1 skipped"
  "FAILED  kit_standin_fails  (no time reported)  (exit status 3)"
  "FAILED  kit_standin_linked  (no time reported)  (exit status 4)"
  "passed  kit_standin_passes  (no time reported)")

# Exactly one program failing, with the release's library.
set(stand_ins "${work}/stand-ins/${TOP_FOLDER}")
standin_kit("${work}/stand-ins" "${good}/bin/calvex.dll")
run_kit("${stand_ins}" output status kit_standin_linked kit_standin_fails)
expect_run("one program failing" "${output}" "${status}" 1
  "FAILED  kit_standin_fails  (no time reported)  (exit status 3)"
  "passed  kit_standin_linked  (no time reported)")

# Names the kit lacks (a typo, a program of another release) fail, each
# named once, after the programs run; the one it has still runs, whatever
# the case it is given in. Nothing failed that left output.
run_kit("${stand_ins}" output status nosuch KIT_Standin_Passes no_such_either nosuch)
expect_run("names the kit lacks" "${output}" "${status}" 1
  "passed  kit_standin_passes  (no time reported)"
  "MISSING  nosuch  (no program of this name in this kit)"
  "MISSING  no_such_either  (no program of this name in this kit)")

file(REMOVE_RECURSE "${work}")
