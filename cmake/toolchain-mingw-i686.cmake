# Cross-compiling for 32-bit Windows with Debian's mingw-w64 i686 GCC.
# The posix-thread variant is needed for the test framework (std::mutex).
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-i686-binutils.cmake)

set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
