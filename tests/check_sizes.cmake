# cmake -DBIN_DIR=<deliverables folder> -DLINKER_WRITES_LIST_MARKERS=<ON|OFF> -P check_sizes.cmake
#
# Each deliverable within its size in bytes.
#
# From binutils 2.44 (Debian 13) GNU ld always writes the 16 bytes of its
# constructor and destructor list markers into a .rdata section of their
# own (older ld put them at the end of .text). With 512-byte file
# alignment that section costs the probe 512 bytes: its code (1292 to 1344
# bytes) takes three 512-byte blocks either way. The other two absorb the
# markers in room they already had.
set(probe_limit 3584)
if(LINKER_WRITES_LIST_MARKERS)
  set(probe_limit 4096)
endif()
set(limits calvex.dll=4096 arithprobe.exe=${probe_limit} childgreeter.exe=4608)

foreach(entry IN LISTS limits)
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 file)
  list(GET parts 1 limit)
  file(SIZE ${BIN_DIR}/${file} size)
  if(size GREATER limit)
    message(SEND_ERROR "${file}: ${size} bytes, at most ${limit}")
  else()
    message(STATUS "${file}: ${size} bytes (at most ${limit})")
  endif()
endforeach()
