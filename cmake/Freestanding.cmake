# Flags for the deliverables: no C runtime, no C++ runtime, no unwinding
# tables, no time-stamps, stripped. The compiler's few helpers come from
# the project's own `freestanding` library.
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
  -fno-tree-loop-distribute-patterns
  -fno-pic
  -fno-strict-aliasing
  -Wall -Wextra -Werror)

set(FREESTANDING_LINK_OPTIONS
  -nostdlib
  -nostartfiles
  -s
  -Wl,--no-insert-timestamp
  -Wl,--file-alignment,512
  -Wl,--section-alignment,4096
  -Wl,--major-os-version,4
  -Wl,--major-subsystem-version,4)

# freestanding_target(<target> ENTRY <symbol>)
# Marks a target as one of the freestanding deliverables or fixtures.
function(freestanding_target target)
  cmake_parse_arguments(ARG "" "ENTRY" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${FREESTANDING_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE ${FREESTANDING_LINK_OPTIONS} -Wl,--entry,${ARG_ENTRY})
  target_link_libraries(${target} PRIVATE freestanding)
  # libgcc last: the compiler's own helpers, should code ever need one.
  target_link_libraries(${target} PRIVATE gcc)
endfunction()
