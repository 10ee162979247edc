# Flags for the deliverables: no C runtime, no C++ runtime, no unwinding
# tables, no time-stamps, stripped. Compiled with -g for their symbol
# files (cmake/SymbolFiles.cmake): DWARF changes no byte of the code, and
# -s drops it from the images. The compiler's few helpers come from
# the project's own `freestanding` library. Every flag here is one that
# both compilers know; a flag only one compiler knows is added below, for
# that compiler alone.
set(FREESTANDING_COMPILE_OPTIONS
  -Os
  -g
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
  -Wall -Wextra -Werror
  # The DWARF names the build folder "." and the sources by their paths in
  # the source tree (the -ffile-prefix-map below maps the source folder;
  # of two maps that match, the later wins in GCC, the longer in clang).
  -fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)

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

# The tools ship as the deliverables do (greeterparent.exe in the release
# zip and the Debian package), so they are linked stripped: no symbol
# table and none of the debugging sections that the static runtime
# libraries bring along, two thirds of the file. Their own code and the
# harness's are compiled a function and a datum to a section, so that the
# linker drops what nothing reaches. The test programs keep both: they
# ship only in the check kit, a checking aid, where a crash's backtrace
# under Wine names its functions from them.
set(TOOL_COMPILE_OPTIONS -ffunction-sections -fdata-sections)
set(TOOL_LINK_OPTIONS ${HOSTED_LINK_OPTIONS} -s -Wl,--gc-sections)

set(FREESTANDING_LINK_OPTIONS
  -nostdlib
  -nostartfiles
  -s
  -Wl,--no-insert-timestamp
  -Wl,--file-alignment,512
  -Wl,--section-alignment,4096
  -Wl,--major-os-version,4
  -Wl,--major-subsystem-version,4)

# Hardening, as the loader and binary analysers read it: these flags and
# the linker's section layout give the rules stated in checks/hardening.py,
# which checks every freestanding image right after its link, so dropping
# a flag or adding a wrong section fails the build.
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
  hardening_gate_command(gate $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD COMMAND ${gate} VERBATIM)
endfunction()

# hardening_gate_command(<var> <image>)
# The command that checks an image's hardening, as the build runs it after
# each link; a non-zero exit fails the link's step.
function(hardening_gate_command var image)
  set(${var} ${HOST_PYTHON} ${CHECKS_DIR}/hardening.py ${image} PARENT_SCOPE)
endfunction()

# freestanding_second_link(<target> <base> <folder>)
# Called once the target is complete. The objects of a freestanding target linked once more, with the same
# libraries and options but at another base, into <folder> under the same
# file name. The two files differ only where an absolute address stands
# (and in the header's base): tests/images compares them with the
# relocation table.
function(freestanding_second_link target base folder)
  freestanding_relink(${target} ${target}_second_link ${folder} BASE ${base})
endfunction()

# freestanding_relink(<target> <copy> <folder> [BASE <base>]
#                     [RESOURCE <script> | NO_RESOURCE])
# Called once the target is complete. The objects of a freestanding target
# linked once more as the target <copy>, with the same libraries and
# options, into <folder> under the same file name: at another base (BASE),
# or with another resource script than the target's (RESOURCE) or none
# (NO_RESOURCE), the rest the same.
function(freestanding_relink target second folder)
  cmake_parse_arguments(ARG "NO_RESOURCE" "BASE;RESOURCE" "" ${ARGN})
  set(objects $<TARGET_OBJECTS:${target}>)
  if(ARG_RESOURCE OR ARG_NO_RESOURCE)
    # The compiled resource script is an object of its own (.rc.res).
    set(objects $<FILTER:${objects},EXCLUDE,\\.rc\\.res$>)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    add_library(${second} SHARED ${objects} ${ARG_RESOURCE})
  else()
    add_executable(${second} ${objects} ${ARG_RESOURCE})
  endif()
  # Module-definition files are link inputs, not objects.
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(FILTER sources INCLUDE REGEX "\\.def$")
  list(TRANSFORM sources PREPEND ${source_dir}/)
  target_sources(${second} PRIVATE ${sources})
  set(base_option)
  if(ARG_BASE)
    # The later --image-base wins.
    set(base_option -Wl,--image-base,${ARG_BASE})
  endif()
  target_link_options(${second} PRIVATE $<TARGET_PROPERTY:${target},LINK_OPTIONS> ${base_option})
  # The same debug directory (the GUID's response file comes with the
  # options); ld's unused PDB goes to a folder of this link's own.
  get_target_property(symbol_file ${target} CALVEX_SYMBOL_FILE)
  if(symbol_file)
    set(ld_pdb ${CMAKE_CURRENT_BINARY_DIR}/${second}/ld-pdb)
    file(MAKE_DIRECTORY ${ld_pdb})
    target_link_options(${second} PRIVATE -Wl,--pdb=${ld_pdb}/${symbol_file})
    get_target_property(symbols ${target} CALVEX_SYMBOLS_TARGET)
    add_dependencies(${second} ${symbols})
    set_target_properties(${second} PROPERTIES LINK_DEPENDS "$<TARGET_PROPERTY:${target},LINK_DEPENDS>")
  endif()
  target_link_libraries(${second} PRIVATE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
  relinked_output(${target} ${second} ${folder})
endfunction()

# relinked_output(<target> <copy> <folder>)
# The copy's file: the target's own name, written into <folder>, linked as
# C++; its import library, if any, in a folder of the copy's own.
function(relinked_output target copy folder)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set_target_properties(${copy} PROPERTIES
    LINKER_LANGUAGE CXX
    PREFIX ""
    OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${folder}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${copy})
endfunction()
