# cmake -DBIN_DIR=<deliverables folder> -P check_sizes.cmake
#
# Each deliverable within its size in bytes.
set(limits calvex.dll=4096 arithprobe.exe=3584 childgreeter.exe=4608)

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
