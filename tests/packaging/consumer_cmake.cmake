# cmake -DPREFIX=... -DCONSUMER_DIR=... -DWORK_DIR=... -DWINE_EXEC=... -DTOOLCHAIN_FILE=...
#       [-DCALVEX_SOURCE_DIR=<calvex sources>] -P consumer_cmake.cmake
#
# The consumer CMake project against the installed package
# (find_package(calvex 1.0 CONFIG REQUIRED) with CMAKE_PREFIX_PATH set to
# the prefix), or, given CALVEX_SOURCE_DIR, with calvex added through
# add_subdirectory; only the program's own target is built.
include(${CMAKE_CURRENT_LIST_DIR}/consumer_common.cmake)

set(source_option "")
if(CALVEX_SOURCE_DIR)
  set(source_option -DCALVEX_SOURCE_DIR=${CALVEX_SOURCE_DIR})
endif()
step("configuring the consumer"
  ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_PREFIX_PATH=${PREFIX} ${source_option})
cmake_host_system_information(RESULT processors QUERY NUMBER_OF_LOGICAL_CORES)
step("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target app -j ${processors})
# The consumer project puts the library beside the program.
run_consumer(${WORK_DIR}/build/app.exe ${WORK_DIR}/build/calvex.dll)
