# cmake -DSOURCE_DIR=<repo> -DBUILD_DIR=<main build> -DTOOLCHAIN_FILE=<the main build's> -DCPACK=<cpack>
#       -DWORK_DIR=<scratch> -P check_reproducible.cmake
#
# Builds the deliverables a second time, clean and in another folder, and
# compares them byte for byte with the main build's; then makes the release
# zip from each build and compares the two zips.
set(files calvex.dll libcalvex.dll.a calvex.lib calvex.h arithprobe.exe childgreeter.exe)
set(second ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${second}
          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}
          -DCMAKE_BUILD_TYPE=Release -DCALVEX_BUILD_TESTS=OFF
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${second} -j 2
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

# The release zips, each made by cpack from its own build's configuration
# (the check kit, a test artefact, is left out).
foreach(build IN ITEMS main second)
  if(build STREQUAL "main")
    set(config ${BUILD_DIR}/CPackConfig.cmake)
  else()
    set(config ${second}/CPackConfig.cmake)
  endif()
  execute_process(COMMAND ${CPACK} --config ${config} -B ${WORK_DIR}/zip-${build} -D "CPACK_COMPONENTS_ALL=Development;Runtime"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB zip_${build} ${WORK_DIR}/zip-${build}/*.zip)
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${zip_main} ${zip_second} RESULT_VARIABLE result)
get_filename_component(zip_name "${zip_main}" NAME)
if(result EQUAL 0)
  message(STATUS "identical: ${zip_name}")
else()
  list(APPEND differ "${zip_name}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
if(differ)
  message(FATAL_ERROR "a second clean build differs in: ${differ}")
endif()
