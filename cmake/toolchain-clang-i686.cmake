# Cross-compiling for 32-bit Windows with clang over Debian's mingw-w64 i686
# sysroot: clang compiles and assembles, GNU ld links (lld 14 writes a
# wrong export directory for a DLL), the GNU binutils make the import
# libraries.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-i686-binutils.cmake)

set(CLANG_TARGET i686-w64-windows-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${CLANG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${CLANG_TARGET})
set(CMAKE_ASM_COMPILER_TARGET ${CLANG_TARGET})

# The sysroot holds the C headers and the Windows libraries; naming it
# keeps clang from adding the build machine's own /usr/include.
set(CMAKE_SYSROOT /usr/${TOOLCHAIN_PREFIX})

# Debian names the GCC library folder `12-posix` (`14-posix` on Debian 13),
# which clang does not take for a GCC version: it finds neither libgcc nor
# the C++ library's headers there. The folder is asked of the GCC driver
# and named explicitly: its C++ headers ahead of clang's own, its libraries
# for the linker.
execute_process(COMMAND ${TOOLCHAIN_PREFIX}-gcc-posix -print-file-name=libgcc.a
  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(MINGW_GCC_LIBRARY_DIR ${libgcc} DIRECTORY)
set(cxx_include ${MINGW_GCC_LIBRARY_DIR}/include/c++)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${cxx_include} ${cxx_include}/${TOOLCHAIN_PREFIX} ${cxx_include}/backward)

# GNU ld, the target's own: clang would otherwise pick the build machine's.
find_program(MINGW_LD_BFD ${TOOLCHAIN_PREFIX}-ld.bfd REQUIRED)
set(link_flags "-fuse-ld=bfd --ld-path=${MINGW_LD_BFD} -L${MINGW_GCC_LIBRARY_DIR}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_flags}")
