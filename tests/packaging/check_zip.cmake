# cmake -DBUILD_DIR=<build> -DPREFIX=<installed tree> -DWORK_DIR=<scratch> -DCPACK=<cpack> -DTOP_FOLDER=<name>
#       -P check_zip.cmake
#
# Makes the release zip with the build's CPack configuration and checks
# that it holds the installed tree, file for file and byte for byte, under
# one top folder.
include(${CMAKE_CURRENT_LIST_DIR}/tree.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(zip ${WORK_DIR}/${TOP_FOLDER}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip}
  WORKING_DIRECTORY ${WORK_DIR}/unpacked COMMAND_ERROR_IS_FATAL ANY)

file(GLOB top RELATIVE ${WORK_DIR}/unpacked ${WORK_DIR}/unpacked/*)
if(NOT top STREQUAL TOP_FOLDER)
  message(FATAL_ERROR "the zip's top level holds '${top}', not one folder ${TOP_FOLDER}")
endif()
tree_digest(zipped ${WORK_DIR}/unpacked/${TOP_FOLDER})
tree_digest(installed ${PREFIX})
if(NOT zipped STREQUAL installed)
  message(FATAL_ERROR "the zip holds:\n${zipped}\nthe install tree:\n${installed}")
endif()
file(SIZE ${zip} size)
message(STATUS "${TOP_FOLDER}.zip (${size} bytes) holds the installed tree")
