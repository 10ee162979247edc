# The check kit's programs as JUnit test cases, in the shape of ctest's
# --output-junit, so that the totals count them with ctest's own tests.
# Included by check_kit.cmake; the totals' check writes files through it too.

# xml_text(<variable> <text>): the text escaped for an XML attribute.
function(xml_text variable text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# write_junit(<file> <runner output> <program lines of run-checks.cmd>):
# one test case per program, as the runner reported it; a program without
# a line of its own counts as failed.
function(write_junit file output)
  set(cases "")
  set(failures 0)
  set(total_ms 0)
  foreach(line IN LISTS ARGN)
    string(REGEX MATCH "([a-z_0-9]+)\\.exe$" ignored "${line}")
    set(name "${CMAKE_MATCH_1}")
    if(output MATCHES "\n(passed|FAILED)  ${name}  ([^\n]*)")
      set(result "${CMAKE_MATCH_1}")
      set(report "${CMAKE_MATCH_0}")
      string(STRIP "${report}" report)
    else()
      set(result "")
      set(report "no line for ${name} in the runner's output")
    endif()
    set(ms 0)
    if(report MATCHES "  ([0-9]+) ms")
      set(ms "${CMAKE_MATCH_1}")
    endif()
    math(EXPR total_ms "${total_ms} + ${ms}")
    math(EXPR seconds "${ms} / 1000")
    math(EXPR thousandths "${ms} % 1000 + 1000")
    string(SUBSTRING "${thousandths}" 1 3 thousandths)
    if(result STREQUAL "passed")
      string(APPEND cases "\t<testcase name=\"${name}\" classname=\"check_kit\" time=\"${seconds}.${thousandths}\" status=\"run\"/>\n")
    else()
      math(EXPR failures "${failures} + 1")
      xml_text(message "${report}")
      string(APPEND cases "\t<testcase name=\"${name}\" classname=\"check_kit\" time=\"${seconds}.${thousandths}\" status=\"fail\">\n"
                          "\t\t<failure message=\"${message}\"/>\n\t</testcase>\n")
    endif()
  endforeach()
  list(LENGTH ARGN tests)
  math(EXPR seconds "${total_ms} / 1000")
  cmake_host_system_information(RESULT host QUERY HOSTNAME)
  string(TIMESTAMP now "%Y-%m-%dT%H:%M:%S")
  file(WRITE "${file}" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<testsuite name=\"check_kit\"\n\ttests=\"${tests}\"\n\tfailures=\"${failures}\"\n\tdisabled=\"0\"\n"
    "\tskipped=\"0\"\n\thostname=\"${host}\"\n\ttime=\"${seconds}\"\n\ttimestamp=\"${now}\"\n\t>\n"
    "${cases}</testsuite>\n")
endfunction()
