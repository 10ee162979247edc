# cmake -DCONSUMER_DIR=... -DWORK_DIR=... -DWINE_EXEC=... -DTOOLCHAIN_FILE=...
#       -DCALVEX_SOURCE_DIR=<calvex sources> -P consumer_cmake.cmake
#
# The consumer CMake project with calvex's sources added through
# add_subdirectory; only the program's own target is built.
include(${CMAKE_CURRENT_LIST_DIR}/consumer_common.cmake)

step("configuring the consumer"
  ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
  -DCALVEX_SOURCE_DIR=${CALVEX_SOURCE_DIR})
cmake_host_system_information(RESULT processors QUERY NUMBER_OF_LOGICAL_CORES)
step("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target app -j ${processors})
# The consumer project puts the library beside the program.
run_consumer(${WORK_DIR}/build/app.exe ${WORK_DIR}/build/calvex.dll)
