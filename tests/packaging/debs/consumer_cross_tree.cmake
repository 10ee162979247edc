# cmake -DCONSUMER_DIR=... -DWORK_DIR=... -DWINE_EXEC=... -DLINK_WITH=plain|pkg-config
#       [-DDLL_DIR=<folder of the packaged calvex.dll>] -P consumer_cross_tree.cmake
#
# The consumer's app.c compiled against the calvex packages installed in
# the mingw-w64 cross tree, with no folder given: `i686-w64-mingw32-gcc
# app.c -lcalvex`, or with what `i686-w64-mingw32-pkg-config --cflags
# --libs calvex` prints. It runs with the packaged DLL where the package
# put it (DLL_DIR, by default the cross tree's lib/, on Wine's PATH), with
# no copy beside it: the program prints the path of the calvex.dll it
# loaded, which must be that one.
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
if(NOT DLL_DIR)
  set(DLL_DIR /usr/i686-w64-mingw32/lib)
endif()
string(REPLACE "/" "\\" wine_path "Z:${DLL_DIR}")
set(ENV{WINEPATH} "${wine_path}")
run_consumer(${WORK_DIR}/app.exe ${DLL_DIR}/calvex.dll)
