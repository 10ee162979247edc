# cmake -DREPORT_DIR=<folder> -DROUTES=<program>:<32|64>:<run>|... -P check_case_coverage.cmake
#
# Every case of every test program ran in at least one Wine prefix in this
# test run. Each run of a program (a CTest test, or the check kit for all
# of its programs) has a folder of its own in REPORT_DIR, named after the
# run, where the program writes the list of its cases as it starts
# (PROGRAM.cases.xml) and GoogleTest's report of what ran as it ends
# (PROGRAM.xml; tests/support/check_main.cpp). ROUTES names, for each
# program, its runs and the prefix of each.
#
# A file counts only if it was written after the process that started this
# check (ctest) began: what an earlier run left behind says nothing about
# this one. Then:
# - a program that listed its cases in a run but wrote no report there did
#   not finish: that fails;
# - a run of several programs (the check kit) that took place must have
#   started each of them;
# - a program with a run in both prefixes must have run each of its cases,
#   in one prefix at least; a case that every run filtered out, skipped or
#   had disabled fails, named;
# - a program without a run in one of the prefixes (a subset of the tests
#   ran) is not judged, and if nothing failed the check reports itself
#   skipped, naming those runs.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/gtest_xml.cmake)

# microseconds(<variable> <seconds with a fraction>)
function(microseconds variable seconds)
  if(NOT seconds MATCHES "^([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "not a time in seconds: '${seconds}'")
  endif()
  set(whole "${CMAKE_MATCH_1}")
  string(SUBSTRING "${CMAKE_MATCH_2}000000" 0 6 fraction)
  string(REGEX REPLACE "^0+(.)" "\\1" fraction "${fraction}")
  math(EXPR value "${whole} * 1000000 + ${fraction}")
  set(${variable} ${value} PARENT_SCOPE)
endfunction()

# The start of this check's parent process, in microseconds since the
# epoch: the clock now, less the parent's age (its start and the uptime,
# both counted from boot), to within a hundredth of a second, far less than
# the time before a test's first file.
file(READ /proc/self/stat own)
if(NOT own MATCHES "^[0-9]+ \\(.*\\) [A-Z] ([0-9]+) ")
  message(FATAL_ERROR "cannot read this process's parent from /proc/self/stat")
endif()
set(parent ${CMAKE_MATCH_1})
file(READ /proc/${parent}/stat parent_stat)
string(REGEX REPLACE "^.*\\) " "" parent_fields "${parent_stat}")
string(REPLACE " " ";" parent_fields "${parent_fields}")
list(GET parent_fields 19 started_ticks)
execute_process(COMMAND getconf CLK_TCK OUTPUT_VARIABLE ticks_per_second OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
string(TIMESTAMP now "%s.%f" UTC)
file(READ /proc/uptime uptime)
string(REGEX MATCH "^[0-9]+\\.[0-9]+" uptime "${uptime}")
microseconds(now ${now})
microseconds(uptime ${uptime})
math(EXPR run_began "${now} - ${uptime} + ${started_ticks} * 1000000 / ${ticks_per_second}")

# this_run(<variable> <file>): TRUE when the file was written in this run.
function(this_run variable file)
  set(${variable} FALSE PARENT_SCOPE)
  if(EXISTS "${file}")
    file(TIMESTAMP "${file}" written "%s.%f" UTC)
    microseconds(written ${written})
    if(written GREATER_EQUAL run_began)
      set(${variable} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

string(REPLACE "|" ";" ROUTES "${ROUTES}")
set(programs "")
set(runs "")
set(problems "")
set(anything_ran FALSE)
foreach(route IN LISTS ROUTES)
  if(NOT route MATCHES "^([a-z_0-9]+):(32|64):([A-Za-z_0-9]+)$")
    message(FATAL_ERROR "not a program's run: '${route}'")
  endif()
  set(program ${CMAKE_MATCH_1})
  set(prefix ${CMAKE_MATCH_2})
  set(run ${CMAKE_MATCH_3})
  list(APPEND programs ${program})
  list(APPEND runs ${run})
  list(APPEND programs_of_${run} ${program})
  set(where "${run} (${prefix}-bit prefix)")
  this_run(listed "${REPORT_DIR}/${run}/${program}.cases.xml")
  if(NOT listed)
    continue()
  endif()
  list(APPEND prefixes_of_${program} ${prefix})
  list(APPEND started_in_${run} ${program})
  set(anything_ran TRUE)
  gtest_xml_read("${REPORT_DIR}/${run}/${program}.cases.xml" listing)
  list(TRANSFORM listing REPLACE "=listed$" "")
  if(listing MATCHES "=")
    message(FATAL_ERROR "${REPORT_DIR}/${run}/${program}.cases.xml: a report of a run, not a listing of cases")
  endif()
  list(APPEND cases_of_${program} ${listing})
  this_run(reported "${REPORT_DIR}/${run}/${program}.xml")
  if(NOT reported)
    list(APPEND problems "${program}: started in ${where} but wrote no report there: it did not finish")
    foreach(case IN LISTS listing)
      list(APPEND not_run_${program}.${case} "no report from ${run}")
    endforeach()
    continue()
  endif()
  gtest_xml_read("${REPORT_DIR}/${run}/${program}.xml" report)
  foreach(entry IN LISTS report)
    string(REGEX MATCH "^(.*)=(.*)$" ignored "${entry}")
    set(case ${CMAKE_MATCH_1})
    set(state ${CMAKE_MATCH_2})
    if(NOT case IN_LIST listing)
      list(APPEND problems "${program}: ${where} reports ${case}, which the program does not list")
    endif()
    if(state STREQUAL "completed")
      set(ran_${program}.${case} TRUE)
    else()
      list(APPEND not_run_${program}.${case} "${state} in ${run}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES programs)

# A run of several programs (the check kit) that took place ran each of them.
list(REMOVE_DUPLICATES runs)
foreach(run IN LISTS runs)
  if(DEFINED started_in_${run})
    foreach(program IN LISTS programs_of_${run})
      if(NOT program IN_LIST started_in_${run})
        list(APPEND problems "${program}: ${run} ran, but not this program (no list of its cases there)")
      endif()
    endforeach()
  endif()
endforeach()

set(judged 0)
set(case_count 0)
set(unjudged "")
foreach(program IN LISTS programs)
  set(missing "")
  foreach(prefix 32 64)
    if(NOT prefix IN_LIST prefixes_of_${program})
      list(APPEND missing "${prefix}-bit")
    endif()
  endforeach()
  if(missing STREQUAL "32-bit;64-bit")
    list(APPEND unjudged "${program} (no run)")
    continue()
  elseif(missing)
    list(APPEND unjudged "${program} (no run in the ${missing} prefix)")
    continue()
  endif()
  math(EXPR judged "${judged} + 1")
  list(REMOVE_DUPLICATES cases_of_${program})
  foreach(case IN LISTS cases_of_${program})
    math(EXPR case_count "${case_count} + 1")
    if(ran_${program}.${case})
      continue()
    endif()
    if(DEFINED not_run_${program}.${case})
      list(JOIN not_run_${program}.${case} ", " how)
    else()
      set(how "filtered out of every run")
    endif()
    list(APPEND problems "${program}: ${case} ran in no prefix (${how})")
  endforeach()
endforeach()

list(LENGTH programs program_count)
if(problems)
  list(LENGTH problems count)
  list(JOIN problems "\n  " problems)
  set(text "${count} fault(s) in the cases' coverage:\n  ${problems}")
  if(unjudged)
    list(JOIN unjudged ", " unjudged)
    string(APPEND text "\n(not judged, for want of runs: ${unjudged})")
  endif()
  message(FATAL_ERROR "${text}")
elseif(NOT anything_ran)
  message("case coverage skipped: no test program ran in this test run")
elseif(unjudged)
  list(JOIN unjudged "\n  " unjudged)
  message("case coverage skipped: ${judged} of ${program_count} programs judged (${case_count} cases, each ran). "
          "Not judged, for want of runs in this test run:\n  ${unjudged}")
else()
  message("${case_count} cases of ${program_count} programs: each ran in at least one prefix")
endif()
