# Reading a PE32 file in a CMake script (-P). Every read is checked: a
# malformed file stops the script with an error that names the file.
#
# pe_read(<path>) loads the file and checks its headers: `MZ`, the PE
# signature, the PE32 magic (a PE32+ file is an error), the number of data
# directories against the optional header's size, the section table and
# every section's file bytes inside the file. It sets, in the caller's
# scope (and so for the functions below):
#   pe_path, pe_size, pe_hex      the file, its size, its bytes as hex digits
#   pe_file_header, pe_optional   where those headers start in the file
#   pe_section_count, pe_section_table
#   pe_directory_count
#
# pe_le(<var> <offset> <bytes>)        the little-endian number at offset
# pe_directory(<index> <rva> <size>)   a data directory (0 0 past the count)
# pe_offset(<var> <rva> <bytes>)       where `bytes` bytes at rva lie in the file
# pe_name(<var> <offset> <limit>)      the zero-ended name at offset, ending
#                                      before offset + limit
# pe_section_name(<var> <index>)       a section's name, a long one too
# pe_symbol_table(<offset> <count>)    the COFF symbol table (0 0: none)
# pe_debugging_sections(<var>)         the sections of debugging information
# pe_exports()                         the export directory, see below

# pe_fail(<what>)
function(pe_fail what)
  message(FATAL_ERROR "${pe_path}: ${what}")
endfunction()

# pe_le(<var> <offset> <bytes>): the offset is computed first, so that an
# expression is checked by its value.
function(pe_le var offset bytes)
  math(EXPR at "${offset}")
  math(EXPR end "${at} + ${bytes}")
  if(at LESS 0 OR end GREATER pe_size)
    pe_fail("${bytes} bytes at offset ${at} lie outside the file (${pe_size} bytes)")
  endif()
  set(value "")
  foreach(i RANGE 1 ${bytes})
    math(EXPR digit "(${end} - ${i}) * 2")
    string(SUBSTRING "${pe_hex}" ${digit} 2 byte)
    string(APPEND value ${byte})
  endforeach()
  math(EXPR value "0x${value}")
  set(${var} ${value} PARENT_SCOPE)
endfunction()

macro(pe_read path)
  set(pe_path ${path})
  if(NOT EXISTS "${pe_path}")
    message(FATAL_ERROR "${pe_path}: no such file")
  endif()
  file(SIZE ${pe_path} pe_size)
  file(READ ${pe_path} pe_hex HEX)
  string(TOLOWER "${pe_hex}" pe_hex)
  pe_check_headers()
endmacro()

function(pe_check_headers)
  if(pe_size LESS 64)
    pe_fail("${pe_size} bytes, too short for a DOS header")
  endif()
  pe_le(mz 0 2)
  if(NOT mz EQUAL 0x5A4D)
    pe_fail("no MZ signature")
  endif()
  pe_le(pe 0x3C 4)
  pe_le(signature ${pe} 4)
  if(NOT signature EQUAL 0x4550)
    pe_fail("no PE signature at offset ${pe}")
  endif()
  math(EXPR file_header "${pe} + 4")
  math(EXPR optional "${pe} + 24")
  pe_le(section_count "${file_header} + 2" 2)
  pe_le(optional_size "${file_header} + 16" 2)
  pe_le(magic ${optional} 2)
  if(magic EQUAL 0x20B)
    pe_fail("a PE32+ (64-bit) image, not PE32")
  elseif(NOT magic EQUAL 0x10B)
    pe_fail("optional header magic ${magic}, not PE32")
  endif()
  pe_le(directory_count "${optional} + 92" 4)
  math(EXPR directories_end "96 + ${directory_count} * 8")
  if(directory_count GREATER 16 OR directories_end GREATER optional_size)
    pe_fail("${directory_count} data directories do not fit an optional header of ${optional_size} bytes")
  endif()
  math(EXPR table "${optional} + ${optional_size}")
  math(EXPR table_end "${table} + ${section_count} * 40")
  if(section_count EQUAL 0 OR table_end GREATER pe_size)
    pe_fail("a section table of ${section_count} sections at offset ${table} does not fit the file")
  endif()
  math(EXPR last "${section_count} - 1")
  foreach(i RANGE ${last})
    math(EXPR header "${table} + ${i} * 40")
    pe_le(raw_size "${header} + 16" 4)
    pe_le(raw_offset "${header} + 20" 4)
    math(EXPR raw_end "${raw_offset} + ${raw_size}")
    if(raw_size GREATER 0 AND raw_end GREATER pe_size)
      pe_fail("section ${i}: ${raw_size} bytes at offset ${raw_offset} lie past the end of the file")
    endif()
  endforeach()
  set(pe_file_header ${file_header} PARENT_SCOPE)
  set(pe_optional ${optional} PARENT_SCOPE)
  set(pe_section_count ${section_count} PARENT_SCOPE)
  set(pe_section_table ${table} PARENT_SCOPE)
  set(pe_directory_count ${directory_count} PARENT_SCOPE)
endfunction()

function(pe_directory index rva_var size_var)
  set(rva 0)
  set(size 0)
  if(index LESS pe_directory_count)
    pe_le(rva "${pe_optional} + 96 + ${index} * 8" 4)
    pe_le(size "${pe_optional} + 100 + ${index} * 8" 4)
  endif()
  set(${rva_var} ${rva} PARENT_SCOPE)
  set(${size_var} ${size} PARENT_SCOPE)
endfunction()

# pe_offset(<var> <rva> <bytes>): the bytes must lie within one section's
# file bytes.
function(pe_offset var rva bytes)
  math(EXPR rva "${rva}")
  math(EXPR last "${pe_section_count} - 1")
  foreach(i RANGE ${last})
    math(EXPR header "${pe_section_table} + ${i} * 40")
    pe_le(virtual_address "${header} + 12" 4)
    pe_le(raw_size "${header} + 16" 4)
    pe_le(raw_offset "${header} + 20" 4)
    math(EXPR end "${virtual_address} + ${raw_size}")
    math(EXPR wanted_end "${rva} + ${bytes}")
    if(rva GREATER_EQUAL virtual_address AND wanted_end LESS_EQUAL end)
      math(EXPR offset "${raw_offset} + ${rva} - ${virtual_address}")
      set(${var} ${offset} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  math(EXPR shown "${rva}" OUTPUT_FORMAT HEXADECIMAL)
  pe_fail("${bytes} bytes at rva ${shown} lie in no section's file bytes")
endfunction()

# pe_name(<var> <offset> <limit>): a name with no zero byte before
# offset + limit (or the end of the file) is an error, never cut short.
function(pe_name var offset limit)
  math(EXPR offset "${offset}")
  math(EXPR end "${offset} + ${limit}")
  if(end GREATER pe_size)
    set(end ${pe_size})
  endif()
  math(EXPR digits "(${end} - ${offset}) * 2")
  math(EXPR digit "${offset} * 2")
  string(SUBSTRING "${pe_hex}" ${digit} ${digits} rest)
  string(REGEX MATCH "^([1-9a-f][0-9a-f]|0[1-9a-f])*" name_hex "${rest}")
  string(LENGTH "${name_hex}" name_digits)
  if(name_digits EQUAL digits)
    pe_fail("the name at offset ${offset} has no zero byte before offset ${end}")
  endif()
  pe_text(name "${name_hex}")
  set(${var} "${name}" PARENT_SCOPE)
endfunction()

# pe_section_name(<var> <index>): up to 8 bytes, padded with zeros. A
# longer name stands in the COFF string table, which follows the symbol
# table; the field then holds `/` and the name's offset in that table, in
# decimal. GNU ld writes such names into an image that keeps its symbols
# (`.debug_info`, `.eh_frame`); a stripped image has neither table and
# names of at most 8 bytes.
function(pe_section_name var index)
  math(EXPR digit "(${pe_section_table} + ${index} * 40) * 2")
  string(SUBSTRING "${pe_hex}" ${digit} 16 field)
  string(REGEX MATCH "^([1-9a-f][0-9a-f]|0[1-9a-f])*" name_hex "${field}")
  pe_text(name "${name_hex}")
  if(name MATCHES "^/([0-9]+)$")
    set(offset ${CMAKE_MATCH_1})
    pe_symbol_table(symbols symbol_count)
    if(symbols EQUAL 0)
      pe_fail("section ${index}: the long name ${name} but no symbol table to hold it")
    endif()
    math(EXPR strings "${symbols} + ${symbol_count} * 18")
    pe_le(strings_size ${strings} 4)
    if(offset LESS 4 OR offset GREATER_EQUAL strings_size)
      pe_fail("section ${index}: the long name ${name} lies outside the string table of ${strings_size} bytes")
    endif()
    math(EXPR left "${strings_size} - ${offset}")
    pe_name(name "${strings} + ${offset}" ${left})
  endif()
  set(${var} "${name}" PARENT_SCOPE)
endfunction()

# pe_symbol_table(<offset-var> <count-var>): where the COFF symbol table
# starts in the file and its number of entries (0 0 in a stripped image).
function(pe_symbol_table offset_var count_var)
  pe_le(offset "${pe_file_header} + 8" 4)
  pe_le(count "${pe_file_header} + 12" 4)
  set(${offset_var} ${offset} PARENT_SCOPE)
  set(${count_var} ${count} PARENT_SCOPE)
endfunction()

# pe_debugging_sections(<var>): the names of the sections that hold
# debugging information (DWARF's `.debug_*`, compressed `.zdebug_*`), in
# section-table order.
function(pe_debugging_sections var)
  set(found "")
  math(EXPR last "${pe_section_count} - 1")
  foreach(i RANGE ${last})
    pe_section_name(name ${i})
    if(name MATCHES "^\\.z?debug")
      list(APPEND found ${name})
    endif()
  endforeach()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

# pe_text(<var> <hex>): the characters of non-zero bytes.
function(pe_text var hex)
  set(text "")
  string(REGEX MATCHALL ".." pairs "${hex}")
  foreach(pair IN LISTS pairs)
    math(EXPR code "0x${pair}")
    string(ASCII ${code} character)
    string(APPEND text "${character}")
  endforeach()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# pe_file_section(<index-var> <end-var> <offset>): the section whose file
# bytes hold a file offset, and the end of those bytes.
function(pe_file_section index_var end_var offset)
  math(EXPR last "${pe_section_count} - 1")
  foreach(i RANGE ${last})
    math(EXPR header "${pe_section_table} + ${i} * 40")
    pe_le(raw_size "${header} + 16" 4)
    pe_le(raw_offset "${header} + 20" 4)
    math(EXPR raw_end "${raw_offset} + ${raw_size}")
    if(offset GREATER_EQUAL raw_offset AND offset LESS raw_end)
      set(${index_var} ${i} PARENT_SCOPE)
      set(${end_var} ${raw_end} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  pe_fail("offset ${offset} lies in no section's file bytes")
endfunction()

# pe_section_end(<var> <rva>): the file offset just past the file bytes of
# the section that holds rva.
function(pe_section_end var rva)
  pe_offset(offset ${rva} 1)
  pe_file_section(index end ${offset})
  set(${var} ${end} PARENT_SCOPE)
endfunction()

# pe_exports(): the export directory, read through its own tables. Each
# name ends inside its section's file bytes, each ordinal index lies inside
# the function table. Sets, in the caller's scope:
#   pe_image_base
#   pe_export_names            the names, in name-table order
#   pe_export_<name>_rva       the function's rva, by its ordinal index
function(pe_exports)
  pe_le(image_base "${pe_optional} + 28" 4)
  pe_directory(0 export_rva export_size)
  if(export_size EQUAL 0)
    pe_fail("no export directory")
  endif()
  pe_offset(directory ${export_rva} 40)
  pe_le(function_count "${directory} + 20" 4)
  pe_le(name_count "${directory} + 24" 4)
  pe_le(functions_rva "${directory} + 28" 4)
  pe_le(names_rva "${directory} + 32" 4)
  pe_le(ordinals_rva "${directory} + 36" 4)

  set(names "")
  if(name_count GREATER 0)
    math(EXPR function_bytes "${function_count} * 4")
    math(EXPR name_bytes "${name_count} * 4")
    math(EXPR ordinal_bytes "${name_count} * 2")
    pe_offset(functions ${functions_rva} ${function_bytes})
    pe_offset(name_table ${names_rva} ${name_bytes})
    pe_offset(ordinals ${ordinals_rva} ${ordinal_bytes})
    math(EXPR last "${name_count} - 1")
    foreach(i RANGE ${last})
      pe_le(name_rva "${name_table} + ${i} * 4" 4)
      pe_offset(name_at ${name_rva} 1)
      pe_section_end(section_end ${name_rva})
      math(EXPR limit "${section_end} - ${name_at}")
      pe_name(name ${name_at} ${limit})
      pe_le(index "${ordinals} + ${i} * 2" 2)
      if(index GREATER_EQUAL function_count)
        pe_fail("export ${name}: ordinal index ${index} lies past the function table of ${function_count}")
      endif()
      pe_le(rva "${functions} + ${index} * 4" 4)
      list(APPEND names ${name})
      set(pe_export_${name}_rva ${rva} PARENT_SCOPE)
    endforeach()
  endif()
  set(pe_image_base ${image_base} PARENT_SCOPE)
  set(pe_export_names "${names}" PARENT_SCOPE)
endfunction()
