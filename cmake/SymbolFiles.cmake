# Symbol files for the deliverables. Both trees link every deliverable
# with GNU ld, so each symbol file is DWARF: the same objects (compiled
# with -g) linked once more without -s, an image of their own that gdb,
# addr2line and llvm-symbolizer read, named <file>.debug and written beside
# the deliverable. The shipped image stays stripped.
#
# Both carry the same debug directory: a CodeView record whose GUID ld
# hashes from the symbol file's bytes (its code and its DWARF, so a change
# to either gives another GUID), the age 1 and the symbol file's name with
# no folder. The symbol file is linked first, with --build-id; its GUID is
# handed to the deliverable's link as --build-id=0x<GUID> in a response
# file. ld writes the record's name only with --pdb, which also writes a
# PDB of its own at the path given (sections and public names, without the
# compiler's DWARF): each link's goes to a folder of its own, unused.

# ld's own default script with the debug directory moved into .rdata (ld
# gives it an output section of its own otherwise, a page and a file
# block more); made from the linker at hand, so it follows its version.
if(DEFINED MINGW_LD_BFD)
  set(symbol_files_linker ${MINGW_LD_BFD})
else()
  set(symbol_files_linker ${CMAKE_LINKER})
endif()
set(DEBUG_DIRECTORY_SCRIPT ${CMAKE_BINARY_DIR}/debug-directory.ld)
execute_process(
  COMMAND ${HOST_PYTHON} ${CHECKS_DIR}/debug_directory.py linker-script ${symbol_files_linker} ${DEBUG_DIRECTORY_SCRIPT}
  RESULT_VARIABLE script_failed)
if(script_failed)
  message(FATAL_ERROR "cannot make the linker script for the debug directory from ${symbol_files_linker}")
endif()

# deliverable_symbol_file(<target>)
# Called once the target's link options are complete. Links
# <target>_symbols, the symbol file, into the target's own folder, and gives
# <target> the debug directory that names it.
function(deliverable_symbol_file target)
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(symbol_file ${name}${CMAKE_${type}_SUFFIX}.debug)
  get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
  set(symbols ${target}_symbols)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${symbols})
  set(guid_option ${work}/build-id.rsp)
  file(MAKE_DIRECTORY ${work}/ld-pdb ${work}/image-ld-pdb)

  # The deliverable's own sources, compiled again as it compiles them (its
  # objects cannot be shared: the deliverable's link waits for this one).
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(TRANSFORM sources PREPEND ${source_dir}/ REGEX "^[^/]")
  if(type STREQUAL "SHARED_LIBRARY")
    add_library(${symbols} SHARED ${sources})
  else()
    add_executable(${symbols} ${sources})
  endif()
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
    set_property(TARGET ${symbols} PROPERTY ${property} $<TARGET_PROPERTY:${target},${property}>)
  endforeach()
  # The deliverable's own link, but unstripped.
  get_target_property(own_options ${target} LINK_OPTIONS)
  set(options ${own_options})
  list(REMOVE_ITEM options -s)
  target_link_options(${symbols} PRIVATE ${options}
    -Wl,--build-id -Wl,--pdb=${work}/ld-pdb/${symbol_file} -Wl,-dT,${DEBUG_DIRECTORY_SCRIPT})
  target_link_libraries(${symbols} PRIVATE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
  set_target_properties(${symbols} PROPERTIES
    LINKER_LANGUAGE CXX
    PREFIX ""
    OUTPUT_NAME ${name}
    SUFFIX ${CMAKE_${type}_SUFFIX}.debug
    RUNTIME_OUTPUT_DIRECTORY ${folder}
    ARCHIVE_OUTPUT_DIRECTORY ${work}
    LINK_DEPENDS "${DEBUG_DIRECTORY_SCRIPT};${CHECKS_DIR}/debug_directory.py;${CHECKS_DIR}/pe_file.py")
  add_custom_command(TARGET ${symbols} POST_BUILD
    COMMAND ${HOST_PYTHON} ${CHECKS_DIR}/debug_directory.py build-id $<TARGET_FILE:${symbols}> ${guid_option}
    BYPRODUCTS ${guid_option}
    VERBATIM)

  # The deliverable: the symbol file's GUID and name.
  add_dependencies(${target} ${symbols})
  target_link_options(${target} PRIVATE
    -Wl,@${guid_option} -Wl,--pdb=${work}/image-ld-pdb/${symbol_file} -Wl,-dT,${DEBUG_DIRECTORY_SCRIPT})
  set_target_properties(${target} PROPERTIES
    LINK_DEPENDS "${guid_option};${DEBUG_DIRECTORY_SCRIPT}"
    CALVEX_OWN_LINK_OPTIONS "${own_options}"
    CALVEX_SYMBOL_FILE ${symbol_file}
    CALVEX_SYMBOLS_TARGET ${symbols})
endfunction()

# deliverable_changed_build(<target> <copy> <folder> ADD <source>)
# Called after deliverable_symbol_file(<target>). <target> built again as
# <copy> from its own sources and one more, <source>, in every other way as
# it is built (compile options, link options and libraries, file name),
# with a symbol file of its own through deliverable_symbol_file: the image
# and its symbol file of a build with one change, in <folder>. Source
# files' own properties are those of the calling folder.
function(deliverable_changed_build target copy folder)
  cmake_parse_arguments(ARG "" "ADD" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(TRANSFORM sources PREPEND ${source_dir}/ REGEX "^[^/]")
  if(type STREQUAL "SHARED_LIBRARY")
    add_library(${copy} SHARED ${sources} ${ARG_ADD})
  else()
    add_executable(${copy} ${sources} ${ARG_ADD})
  endif()
  # The values themselves: deliverable_symbol_file takes the copy's, and
  # one target's property naming another's is not followed further.
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES LINK_LIBRARIES)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${copy} PROPERTY ${property} ${value})
    endif()
  endforeach()
  get_target_property(options ${target} CALVEX_OWN_LINK_OPTIONS)
  target_link_options(${copy} PRIVATE ${options})
  relinked_output(${target} ${copy} ${folder})
  deliverable_symbol_file(${copy})
endfunction()
