# check_header_version(<header>)
# The public header states the version too (CALVEX_VERSION_MAJOR, _MINOR,
# _PATCH and the string CALVEX_VERSION); configuring stops if it differs
# from project(VERSION), so the two cannot drift apart.
function(check_header_version header)
  file(READ ${header} text)
  foreach(part MAJOR MINOR PATCH)
    string(REGEX MATCH "#define CALVEX_VERSION_${part} ([0-9]+)" found "${text}")
    set(header_${part} "${CMAKE_MATCH_1}")
  endforeach()
  string(REGEX MATCH "#define CALVEX_VERSION \"([0-9.]+)\"" found "${text}")
  set(header_string "${CMAKE_MATCH_1}")
  set(header_parts "${header_MAJOR}.${header_MINOR}.${header_PATCH}")
  if(NOT header_parts STREQUAL PROJECT_VERSION OR NOT header_string STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${header} states version ${header_parts} (\"${header_string}\"), "
                        "the project ${PROJECT_VERSION}")
  endif()
endfunction()
