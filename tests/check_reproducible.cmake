# cmake -DSOURCE_DIR=<repo> -DBUILD_DIR=<main build> -DTOOLCHAIN_FILE=<the main build's>
#       -DWORK_DIR=<scratch> -P check_reproducible.cmake
#
# Builds the deliverables a second time, clean and in another folder, and
# compares them byte for byte with the main build's.
set(files calvex.dll libcalvex.dll.a calvex.h arithprobe.exe childgreeter.exe)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}
          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}
          -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} -j 2 --target calvex calvex_sdk arithprobe childgreeter
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(differ "")
foreach(file IN LISTS files)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILD_DIR}/bin/${file} ${WORK_DIR}/bin/${file}
                  RESULT_VARIABLE result)
  if(result EQUAL 0)
    message(STATUS "identical: ${file}")
  else()
    list(APPEND differ ${file})
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
if(differ)
  message(FATAL_ERROR "a second clean build differs in: ${differ}")
endif()
