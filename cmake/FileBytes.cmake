# Reading a binary file's bytes in a CMake script (-P), every read checked
# against the file's size: load_file_bytes(<path>), then read_le().

# load_file_bytes(<path>): the file's size and bytes, as hexadecimal digits,
# for read_le in the calling scope and the functions it calls.
macro(load_file_bytes path)
  set(bytes_path ${path})
  file(SIZE ${path} bytes_size)
  file(READ ${path} bytes_hex HEX)
endmacro()

# read_le(<var> <offset> <bytes>): the little-endian number at offset.
function(read_le var offset bytes)
  math(EXPR end "${offset} + ${bytes}")
  if(offset LESS 0 OR end GREATER bytes_size)
    message(FATAL_ERROR "${bytes_path}: ${bytes} bytes at ${offset} lie past the end of the file")
  endif()
  set(value "")
  foreach(i RANGE 1 ${bytes})
    math(EXPR at "(${end} - ${i}) * 2")
    string(SUBSTRING "${bytes_hex}" ${at} 2 byte)
    string(APPEND value ${byte})
  endforeach()
  math(EXPR value "0x${value}")
  set(${var} ${value} PARENT_SCOPE)
endfunction()
