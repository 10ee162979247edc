# The installed user guide, share/doc/calvex/using-calvex.md, is the
# README's user part (between its two "user part" markers), cut out when
# the build is configured: the contract is written once, in the README.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "<!-- user part: from here" begin)
string(FIND "${readme}" "<!-- user part: end -->" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "README.md has no user part between its two markers")
endif()
string(SUBSTRING "${readme}" ${begin} -1 from_marker)
string(FIND "${from_marker}" "\n" line_end)
math(EXPR begin "${begin} + ${line_end} + 1")
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${readme}" ${begin} ${length} user_part)
# Written only when it changed, so that a new configure rebuilds nothing.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/using-calvex.md.new "# Using calvex ${PROJECT_VERSION}\n\n${user_part}")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/using-calvex.md.new ${CMAKE_CURRENT_BINARY_DIR}/using-calvex.md COPYONLY)
