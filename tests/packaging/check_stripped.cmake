# cmake -DFOLDER=<folder> -P check_stripped.cmake
# cmake -DPREFIX=<install prefix of the package tests> -P check_stripped.cmake
#
# Every program and library in a folder of shipped files (an install
# tree's bin/, a package's files) is stripped: its section table names no
# section of debugging information and its file header points at no
# symbol table. Read from each file's own headers.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/PeFile.cmake)
if(DEFINED PREFIX)
  include(${CMAKE_CURRENT_LIST_DIR}/run_folders.cmake)
  set(FOLDER ${PREFIX}/bin)
endif()

file(GLOB_RECURSE images LIST_DIRECTORIES false "${FOLDER}/*.exe" "${FOLDER}/*.dll")
list(SORT images)
if(NOT images)
  message(FATAL_ERROR "${FOLDER}: no program or library to check")
endif()
set(failed "")
foreach(image IN LISTS images)
  pe_read(${image})
  pe_debugging_sections(debugging)
  pe_symbol_table(symbols symbol_count)
  file(RELATIVE_PATH shown ${FOLDER} ${image})
  set(carried "")
  if(debugging)
    list(JOIN debugging " " names)
    list(APPEND carried "debugging sections ${names}")
  endif()
  if(NOT symbols EQUAL 0 OR NOT symbol_count EQUAL 0)
    list(APPEND carried "a symbol table of ${symbol_count} entries")
  endif()
  if(carried)
    list(JOIN carried " and " carried)
    list(APPEND failed "${shown}: ${carried}")
  else()
    message(STATUS "${shown}: stripped (${pe_section_count} sections, ${pe_size} bytes)")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n  " failed)
  message(FATAL_ERROR "shipped files not stripped (link them with -s):\n  ${failed}")
endif()
