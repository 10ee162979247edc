# cmake -DWORK_DIR=<folder> -P check_coverage_rules.cmake
#
# The case coverage check (check_case_coverage.cmake) over runs written
# here: one program, `demo`, with the cases S.One and S.Two and a run in
# each prefix, demo_32 and demo_64 (and a run of two programs, as the check
# kit runs them), and GoogleTest's reader (gtest_xml.cmake)
# over a report with one fault each. Each row must end as it says, with its
# message.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/gtest_xml.cmake)
if(DEFINED READ)
  # The reader alone, in a process of its own: it stops on a fault.
  gtest_xml_read(${READ} cases)
  message("${cases}")
  return()
endif()
set(check ${CMAKE_CURRENT_LIST_DIR}/check_case_coverage.cmake)
set(routes "demo:32:demo_32|demo:64:demo_64")
set(declaration "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")
set(failures "")

# The files of a run: `listed` writes the program's listing of both cases;
# `reported One Two=skipped ...` its report, each case completed unless
# given a result; `earlier` dates both from an hour before this check.
function(write_run folder program how)
  file(MAKE_DIRECTORY ${folder})
  set(earlier FALSE)
  if(how MATCHES "^(.*[^ ])? *earlier$")
    set(earlier TRUE)
    set(how "${CMAKE_MATCH_1}")
  endif()
  if(how MATCHES "listed")
    file(WRITE ${folder}/${program}.cases.xml "${declaration}<testsuites tests=\"2\" name=\"AllTests\">\n"
      "  <testsuite name=\"S\" tests=\"2\">\n    <testcase name=\"One\" />\n    <testcase name=\"Two\" />\n"
      "  </testsuite>\n</testsuites>\n")
  endif()
  if(how MATCHES "reported ([A-Za-z= ]*)")
    string(REPLACE " " ";" entries "${CMAKE_MATCH_1}")
    set(cases "")
    foreach(entry IN LISTS entries)
      string(REPLACE "=" ";" parts "${entry}")
      list(GET parts 0 name)
      list(APPEND parts completed)
      list(GET parts 1 result)
      set(status run)
      if(result STREQUAL "suppressed")
        set(status notrun)
      endif()
      string(APPEND cases "    <testcase name=\"${name}\" file=\"s.cpp\" line=\"1\" status=\"${status}\" result=\"${result}\" "
                          "time=\"0.\" timestamp=\"2026-01-01T00:00:00.000\" classname=\"S\"")
      if(result STREQUAL "skipped")
        string(APPEND cases ">\n      <skipped message=\"s.cpp:1&#x0A;Windows: [a; b]\"><![CDATA[s.cpp:1\n<b>]]></skipped>\n"
                            "    </testcase>\n")
      else()
        string(APPEND cases " />\n")
      endif()
    endforeach()
    file(WRITE ${folder}/${program}.xml "${declaration}<testsuites tests=\"2\" failures=\"0\" disabled=\"0\" errors=\"0\" "
      "time=\"0.\" timestamp=\"2026-01-01T00:00:00.000\" name=\"AllTests\">\n  <testsuite name=\"S\" tests=\"2\" "
      "failures=\"0\" disabled=\"0\" skipped=\"0\" errors=\"0\" time=\"0.\" timestamp=\"2026-01-01T00:00:00.000\">\n"
      "${cases}  </testsuite>\n</testsuites>\n")
  endif()
  if(earlier)
    file(GLOB written ${folder}/${program}.*)
    string(TIMESTAMP now "%s" UTC)
    math(EXPR earlier "${now} - 3600")
    execute_process(COMMAND touch -d @${earlier} ${written} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endfunction()

# Row: what demo_32 wrote | what demo_64 wrote | outcome (pass, skip or
# fail) | what the check prints.
set(rows
  "listed reported One Two|listed reported One|pass|2 cases of 1 programs: each ran in at least one prefix"
  "listed reported One Two=skipped|listed reported One Two|pass|2 cases of 1 programs"
  "listed reported One|listed reported One|fail|demo: S.Two ran in no prefix \\(filtered out of every run\\)"
  "listed reported One Two=skipped|listed reported One|fail|demo: S.Two ran in no prefix \\(skipped in demo_32\\)"
  "listed reported One Two=suppressed|listed reported One Two=skipped|fail|S.Two ran in no prefix \\(suppressed in demo_32, skipped in demo_64\\)"
  "listed reported One|listed|fail|demo: started in demo_64 \\(64-bit prefix\\) but wrote no report there: it did not finish.* demo: S.Two ran in no prefix \\(no report from demo_64\\)"
  "listed reported One Two|listed reported One earlier|skip|Not judged, for want of runs in this test run: demo \\(no run in the 64-bit prefix\\)"
  "listed reported One Two|earlier|fail|demo: started in demo_64 .* but wrote no report there"
  "listed reported One Two Three|listed reported One|fail|demo: demo_32 \\(32-bit prefix\\) reports S.Three, which the program does not list"
  "|listed reported One Two earlier|skip|no test program ran in this test run"
)
set(work ${WORK_DIR}/runs)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 run32)
  list(GET fields 1 run64)
  list(GET fields 2 outcome)
  list(GET fields 3 expected)
  file(REMOVE_RECURSE ${work})
  write_run(${work}/demo_32 demo "${run32}")
  if(run64 STREQUAL "earlier")
    # A report left by an earlier run beside this run's listing.
    write_run(${work}/demo_64 demo "reported One Two earlier")
    write_run(${work}/demo_64 demo "listed")
  else()
    write_run(${work}/demo_64 demo "${run64}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DREPORT_DIR=${work} -DROUTES=${routes} -P ${check}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REPLACE ";" "," output "${output}")
  if(NOT status EQUAL 0)
    set(got fail)
  elseif(output MATCHES "case coverage skipped: ")
    set(got skip)
  else()
    set(got pass)
  endif()
  # CMake wraps and indents an error's text.
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  if(NOT got STREQUAL outcome OR NOT flat MATCHES "${expected}")
    list(APPEND failures "32-bit '${run32}', 64-bit '${run64}': expected ${outcome} with '${expected}', got ${got}:\n${output}")
  endif()
endforeach()

# A run of two programs, `kit`, in the 64-bit prefix: it ran both, or it
# left one out.
set(routes "demo:32:demo_32|demo:64:kit|other:32:other_32|other:64:kit")
foreach(kit_runs demo|other demo)
  file(REMOVE_RECURSE ${work})
  foreach(program demo other)
    write_run(${work}/${program}_32 ${program} "listed reported One Two")
  endforeach()
  string(REPLACE "|" ";" kit_runs "${kit_runs}")
  foreach(program IN LISTS kit_runs)
    write_run(${work}/kit ${program} "listed reported One")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DREPORT_DIR=${work} -DROUTES=${routes} -P ${check}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REPLACE ";" "," output "${output}")
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  if(kit_runs STREQUAL "demo;other")
    set(expected_status 0)
    set(expected "4 cases of 2 programs: each ran in at least one prefix")
  else()
    set(expected_status 1)
    set(expected "other: kit ran, but not this program \\(no list of its cases there\\)")
  endif()
  if(NOT status EQUAL expected_status OR NOT flat MATCHES "${expected}")
    list(APPEND failures "the kit running ${kit_runs}: expected '${expected}', got status ${status}:\n${output}")
  endif()
endforeach()

# The reader stops on each fault, naming the file and the fault.
string(CONCAT good "${declaration}<testsuites tests=\"1\" name=\"AllTests\">\n  <testsuite name=\"S\" tests=\"1\">\n"
         "    <testcase name=\"One\" status=\"run\" result=\"completed\" classname=\"S\">\n"
         "      <failure message=\"a b\" type=\"\"><![CDATA[<x> ]]>]]&gt;<![CDATA[ ]]></failure>\n"
         "    </testcase>\n  </testsuite>\n</testsuites>\n")
# Fault: text replaced | its replacement | the reader's message; `{` and
# `}` stand for brackets, which would hold CMake's list together.
set(faults
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>||it does not begin with the XML declaration"
  "<testsuites |<testsuite |<testsuite> inside <>"
  "result=\"completed\"|result=\"passed\"|S.One has status 'run' and result 'passed'"
  "    </testcase>|    </testsuite>|</testsuite> closes <testcase>"
  "</testsuites>\n||it ends inside <testsuites>"
  "name=\"One\"|name=\"One Two\"|a case of S named 'One Two'"
  "  <testsuite name=\"S\" tests=\"1\">\n|  <testsuite name=\"S\" tests=\"1\">\n  x\n|text inside <testsuite>"
  " }}></failure>| </failure>|a CDATA section does not end"
  "  </testsuite>|  <x/>\n  </testsuite>|an unknown element <x>"
  "a b|a>b|a stray < or >")
set(file ${WORK_DIR}/report.xml)
file(WRITE ${file} "${good}")
gtest_xml_read(${file} cases)
if(NOT cases STREQUAL "S.One=completed")
  list(APPEND failures "the good report reads as '${cases}'")
endif()
foreach(fault IN LISTS faults)
  string(REPLACE "|" ";" fields "${fault}")
  list(GET fields 0 text)
  list(GET fields 1 replacement)
  list(GET fields 2 expected)
  string(REPLACE "{" "[" text "${text}")
  string(REPLACE "}" "]" text "${text}")
  string(FIND "${good}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no '${text}' in the good report")
  endif()
  string(REPLACE "${text}" "${replacement}" bad "${good}")
  file(WRITE ${file} "${bad}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DREAD=${file} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REPLACE ";" "," output "${output}")
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  if(status EQUAL 0 OR NOT flat MATCHES "report.xml: not GoogleTest's XML: ${expected}")
    list(APPEND failures "'${text}' made '${replacement}': expected the reader to stop with '${expected}', got:\n${output}")
  endif()
endforeach()

if(failures)
  list(LENGTH failures count)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${count} row(s) failed:\n${failures}")
endif()
