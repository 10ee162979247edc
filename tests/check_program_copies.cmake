# cmake -DWORK_DIR=<the second build's scratch> -DTARGETS=<fixture targets> -P check_program_copies.cmake
#
# The copies of the probe that fixtures put beside stand-in libraries
# follow the probe: in the copy of the sources that reproducible_build
# built (its fixture), changes the probe alone, builds the fixtures again
# and compares every copy with the new probe.
set(source ${WORK_DIR}/src)
set(build ${WORK_DIR}/build)
if(NOT EXISTS ${build}/bin/arithprobe.exe)
  message(FATAL_ERROR "no second build in ${WORK_DIR}: reproducible_build makes it")
endif()

cmake_host_system_information(RESULT processors QUERY NUMBER_OF_LOGICAL_CORES)
function(build_fixtures)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} -j ${processors} --target ${TARGETS}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(SHA256 ${build}/bin/arithprobe.exe before)

# A change to the probe alone: it ends with another status.
set(main ${source}/arithprobe/main.cpp)
file(READ ${main} text)
string(REPLACE "ExitProcess(0);" "ExitProcess(1);" changed "${text}")
if(changed STREQUAL text)
  message(FATAL_ERROR "cannot change the probe: no ExitProcess(0); in ${main}")
endif()
file(WRITE ${main} "${changed}")

build_fixtures()
file(SHA256 ${build}/bin/arithprobe.exe after)
if(after STREQUAL before)
  message(FATAL_ERROR "the changed probe was not rebuilt")
endif()

file(GLOB_RECURSE programs ${build}/tests/fixtures/*.exe)
# The second link of the probe, at another base, is no copy: the
# relocation proof (tests/images) requires its own bytes.
list(FILTER programs EXCLUDE REGEX "/tests/fixtures/second_link/")
set(copies "")
foreach(program IN LISTS programs)
  get_filename_component(name ${program} NAME)
  if(name STREQUAL "arithprobe.exe")
    list(APPEND copies ${program})
  endif()
endforeach()
if(NOT copies)
  message(FATAL_ERROR "no copies of the probe among the fixtures")
endif()
set(stale "")
foreach(copy IN LISTS copies)
  file(SHA256 ${copy} hash)
  file(RELATIVE_PATH name ${build} ${copy})
  if(hash STREQUAL after)
    message(STATUS "follows the probe: ${name}")
  else()
    list(APPEND stale ${name})
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
if(stale)
  message(FATAL_ERROR "stale copies of the probe after an incremental build: ${stale}")
endif()
