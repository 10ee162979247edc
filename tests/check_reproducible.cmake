# cmake -DSOURCE_DIR=<repo> -DBUILD_DIR=<main build> -DTOOLCHAIN_FILE=<relative to the repo> -DCPACK=<cpack>
#       -DGENERATOR=<the main build's generator> -DGTEST_SOURCE_DIR=<GoogleTest's sources>
#       -DGTEST_LIBRARY=<the main build's GoogleTest>
#       -DWORK_DIR=<scratch> -P check_reproducible.cmake
#
# Builds everything a second time, clean, from a copy of the sources in
# another folder, and compares the deliverables byte for byte with the main
# build's; then makes the release zip and the check kit's zip from each
# build and compares them. The copy and its build stay in WORK_DIR for the
# program_copies check, which changes the copy and builds it again. The
# second build links the main build's GoogleTest rather than building the
# framework again from the same sources at the same path.
set(files calvex.dll libcalvex.dll.a calvex.lib calvex.h arithprobe.exe childgreeter.exe)
set(source ${WORK_DIR}/src)
set(second ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

# The sources as they stand, version control included (the zips take their
# time from the last commit), without any build tree.
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/* ${SOURCE_DIR}/.git)
list(REMOVE_DUPLICATES entries)
foreach(entry IN LISTS entries)
  if(EXISTS ${SOURCE_DIR}/${entry}/CMakeCache.txt)
    continue()
  endif()
  file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${source})
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${source} -B ${second}
          -DCMAKE_TOOLCHAIN_FILE=${source}/${TOOLCHAIN_FILE}
          -DCMAKE_BUILD_TYPE=Release -DCALVEX_BUILD_TESTS=ON
          -DCALVEX_GTEST_SOURCE_DIR=${GTEST_SOURCE_DIR} -DCALVEX_GTEST_LIBRARY=${GTEST_LIBRARY}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
cmake_host_system_information(RESULT processors QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${second} -j ${processors}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(differ "")
foreach(file IN LISTS files)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILD_DIR}/bin/${file} ${second}/bin/${file}
                  RESULT_VARIABLE result)
  if(result EQUAL 0)
    message(STATUS "identical: ${file}")
  else()
    list(APPEND differ ${file})
  endif()
endforeach()

# The zips, each made by cpack from its own build's configuration.
foreach(build IN ITEMS main second)
  if(build STREQUAL "main")
    set(config ${BUILD_DIR}/CPackConfig.cmake)
  else()
    set(config ${second}/CPackConfig.cmake)
  endif()
  execute_process(COMMAND ${CPACK} --config ${config} -B ${WORK_DIR}/zip-${build}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(GLOB zips RELATIVE ${WORK_DIR}/zip-main ${WORK_DIR}/zip-main/*.zip)
list(LENGTH zips zip_count)
if(NOT zip_count EQUAL 2)
  list(APPEND differ "the zips (expected the release and the check kit, found: ${zips})")
endif()
foreach(zip IN LISTS zips)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/zip-main/${zip} ${WORK_DIR}/zip-second/${zip}
    RESULT_VARIABLE result)
  if(result EQUAL 0)
    message(STATUS "identical: ${zip}")
  else()
    list(APPEND differ "${zip}")
  endif()
endforeach()

if(differ)
  message(FATAL_ERROR "a second clean build differs in: ${differ}")
endif()
