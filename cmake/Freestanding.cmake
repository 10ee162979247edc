# Flags for the deliverables: no C runtime, no C++ runtime, no unwinding
# tables, no time-stamps, stripped. The compiler's few helpers come from
# the project's own `freestanding` library. Every flag here is one that
# both compilers know; a flag only one compiler knows is added below, for
# that compiler alone.
set(FREESTANDING_COMPILE_OPTIONS
  -Os
  -fomit-frame-pointer
  -ffreestanding
  -fno-exceptions
  -fno-rtti
  -fno-asynchronous-unwind-tables
  -fno-unwind-tables
  -fno-stack-protector
  -fno-stack-check
  -fno-ident
  -fno-threadsafe-statics
  -fno-pic
  -fno-strict-aliasing
  -Wall -Wextra -Werror)

# The test programs and tools are ordinary hosted Windows programs, linked
# statically so that Wine needs no C++ runtime DLLs beside them. They ship
# too (the tools in the release, the tests in the check kit), so they carry
# no time-stamp, and source paths (in assertion messages) are written
# relative to the source tree.
set(HOSTED_LINK_OPTIONS -static -Wl,--no-insert-timestamp)
# They do little work and their build is most of the build's time: they are
# compiled at -O1, not the Release type's -O3. The freestanding targets set
# their own level, which comes later on the command line and wins.
foreach(lang C CXX)
  string(REGEX REPLACE "-O[0-9s]" "-O1" CMAKE_${lang}_FLAGS_RELEASE "${CMAKE_${lang}_FLAGS_RELEASE}")
endforeach()
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

# Options for the file of a library's exports, on top of the above: each
# export has to come out at its instruction minimum.
set(FREESTANDING_EXPORTS_COMPILE_OPTIONS)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC turns the byte loops of memset and memcpy back into calls to
  # themselves; clang does not do this under -ffreestanding.
  list(APPEND FREESTANDING_COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # At -Os clang writes `return 1` as xor/inc/ret; -O2 writes mov/ret.
  list(APPEND FREESTANDING_EXPORTS_COMPILE_OPTIONS -O2)
  # The posix-thread C++ library needs winpthread; GCC's driver adds it by
  # itself, clang's only when asked.
  list(APPEND HOSTED_LINK_OPTIONS -pthread)
else()
  message(FATAL_ERROR "no freestanding flags for the ${CMAKE_CXX_COMPILER_ID} compiler")
endif()

set(FREESTANDING_LINK_OPTIONS
  -nostdlib
  -nostartfiles
  -s
  -Wl,--no-insert-timestamp
  -Wl,--file-alignment,512
  -Wl,--section-alignment,4096
  -Wl,--major-os-version,4
  -Wl,--major-subsystem-version,4)

# Hardening, as the loader and binary analysers read it. Every freestanding
# image is:
# - relocatable at load: dynamic base, its base relocations kept;
# - no-execute compatible;
# - declared free of exception handlers ("no SEH"): none of this code
#   registers one, so a 32-bit image needs no safe-handler table;
# and, from the linker's section layout:
# - no section both writable and executable;
# - no section both shared and writable;
# - the import directory and import address table outside every
#   executable section.
# cmake/CheckImageHardening.cmake checks each of these on the linked file
# after every link, so dropping a flag or adding such a section fails the
# build.
list(APPEND FREESTANDING_LINK_OPTIONS
  -Wl,--dynamicbase
  -Wl,--enable-reloc-section
  -Wl,--nxcompat
  -Wl,--no-seh)

# freestanding_target(<target> ENTRY <symbol>)
# Marks a target as one of the freestanding deliverables or fixtures.
function(freestanding_target target)
  cmake_parse_arguments(ARG "" "ENTRY" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${FREESTANDING_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE ${FREESTANDING_LINK_OPTIONS} -Wl,--entry,${ARG_ENTRY})
  target_link_libraries(${target} PRIVATE freestanding)
  # libgcc last: the compiler's own helpers, should code ever need one.
  target_link_libraries(${target} PRIVATE gcc)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:${target}>
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckImageHardening.cmake
    VERBATIM)
endfunction()
