# The installed user guide, share/doc/calvex/using-calvex.md, is put
# together when the build is configured: docs/using.md (what a release
# holds, calling, linking), with the README's contract part (between its two
# "contract" markers) in place of the lines between using.md's own two
# "contract" markers, which only point at the README. The contract is
# written once, in the README.
set(readme_file ${PROJECT_SOURCE_DIR}/README.md)
set(using_file ${PROJECT_SOURCE_DIR}/docs/using.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme_file} ${using_file})

# calvex_marked_part(<text> <file> <before> <part> <after>): splits <text>
# at its "<!-- contract: from here" line and its "<!-- contract: end -->"
# line into what comes before the first (its line left out), the part
# between them, and what follows the second (its line left out).
function(calvex_marked_part text file before_var part_var after_var)
  set(open_marker "<!-- contract: from here")
  set(close_marker "<!-- contract: end -->")
  string(FIND "${text}" "${open_marker}" begin)
  string(FIND "${text}" "${close_marker}" end)
  if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
    message(FATAL_ERROR "${file} has no contract part between its two markers "
      "('${open_marker} ...' and '${close_marker}')")
  endif()
  string(SUBSTRING "${text}" 0 ${begin} before)
  string(SUBSTRING "${text}" ${begin} -1 from_marker)
  string(FIND "${from_marker}" "\n" line_end)
  math(EXPR part_begin "${begin} + ${line_end} + 1")
  math(EXPR part_length "${end} - ${part_begin}")
  string(SUBSTRING "${text}" ${part_begin} ${part_length} part)
  string(SUBSTRING "${text}" ${end} -1 from_close)
  string(FIND "${from_close}" "\n" line_end)
  math(EXPR after_begin "${line_end} + 1")
  string(SUBSTRING "${from_close}" ${after_begin} -1 after)
  set(${before_var} "${before}" PARENT_SCOPE)
  set(${part_var} "${part}" PARENT_SCOPE)
  set(${after_var} "${after}" PARENT_SCOPE)
endfunction()

file(READ ${readme_file} readme)
calvex_marked_part("${readme}" ${readme_file} ignored contract ignored)
file(READ ${using_file} using)
calvex_marked_part("${using}" ${using_file} using_before pointer using_after)

# using.md's first line is its title; the installed guide's names the version.
string(FIND "${using_before}" "\n" title_end)
math(EXPR body_begin "${title_end} + 1")
string(SUBSTRING "${using_before}" ${body_begin} -1 using_before)

# The lines that mark using.md's blocks for its tests (checks/doc_commands.py)
# belong to the sources only.
foreach(part using_before using_after)
  string(REGEX REPLACE "\n<!-- (commands|file): [^\n]* -->\n" "\n" ${part} "${${part}}")
endforeach()

# Written only when it changed, so that a new configure rebuilds nothing.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/using-calvex.md.new
  "# Using calvex ${PROJECT_VERSION}\n${using_before}${contract}${using_after}")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/using-calvex.md.new ${CMAKE_CURRENT_BINARY_DIR}/using-calvex.md COPYONLY)
