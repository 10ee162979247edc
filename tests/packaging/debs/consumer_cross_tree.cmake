# cmake -DCONSUMER_DIR=... -DWORK_DIR=... -DWINE_EXEC=... -DLINK_WITH=plain|pkg-config
#       -P consumer_cross_tree.cmake
#
# The consumer's app.c compiled against the calvex packages installed in
# the mingw-w64 cross tree, with no folder given: `i686-w64-mingw32-gcc
# app.c -lcalvex`, or with what `i686-w64-mingw32-pkg-config --cflags
# --libs calvex` prints. It runs with the packaged DLL where the package
# put it (on Wine's PATH), with no copy beside it.
include(${CMAKE_CURRENT_LIST_DIR}/../consumer_common.cmake)

set(flags -lcalvex)
if(LINK_WITH STREQUAL "pkg-config")
  unset(ENV{PKG_CONFIG_PATH})
  unset(ENV{PKG_CONFIG_LIBDIR})
  execute_process(COMMAND i686-w64-mingw32-pkg-config --cflags --libs calvex
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "i686-w64-mingw32-pkg-config --cflags --libs calvex: ${flags}")
  separate_arguments(flags UNIX_COMMAND "${flags}")
elseif(NOT LINK_WITH STREQUAL "plain")
  message(FATAL_ERROR "LINK_WITH must be plain or pkg-config, not '${LINK_WITH}'")
endif()
step("compiling app.c with ${flags}"
  i686-w64-mingw32-gcc ${CONSUMER_DIR}/app.c ${flags} -o ${WORK_DIR}/app.exe)
if(EXISTS ${WORK_DIR}/calvex.dll)
  message(FATAL_ERROR "a calvex.dll lies beside the program: the packaged one would not be the one run")
endif()
set(ENV{WINEPATH} "Z:\\usr\\i686-w64-mingw32\\lib")
run_consumer(${WORK_DIR}/app.exe)
