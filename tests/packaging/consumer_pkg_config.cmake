# cmake -DPREFIX=... -DCONSUMER_DIR=... -DWORK_DIR=... -DWINE_EXEC=... -DPKG_CONFIG=... -DC_COMPILER=...
#       -P consumer_pkg_config.cmake
#
# A mingw compile that knows calvex only through
# `pkg-config --cflags --libs calvex`. pkg-config escapes the spaces in
# the prefix with backslashes, for a shell; the flags are split the way a
# shell's `eval` would.
include(${CMAKE_CURRENT_LIST_DIR}/consumer_common.cmake)

set(ENV{PKG_CONFIG_PATH} "${PREFIX}/lib/pkgconfig")
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs calvex
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "pkg-config --cflags --libs calvex: ${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
step("compiling with the pkg-config flags"
  ${C_COMPILER} ${CONSUMER_DIR}/app.c ${flags} -o ${WORK_DIR}/app.exe)
file(COPY ${PREFIX}/bin/calvex.dll DESTINATION ${WORK_DIR})
run_consumer(${WORK_DIR}/app.exe ${WORK_DIR}/calvex.dll)
