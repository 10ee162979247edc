# cmake -DIMAGE=<file.exe|file.dll> -P CheckImageHardening.cmake
#
# The hardening rules of every freestanding image, stated here for the
# build and checked on each image right after it is linked
# (cmake/Freestanding.cmake gives the flags). The test programs state the
# same rules in C++ once, in tests/support/pe_rules.cpp. A file that is no
# well-formed PE32 image stops the reader (cmake/PeFile.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/PeFile.cmake)
pe_read(${IMAGE})

# require(<what is wrong otherwise> <condition...>)
function(require failure)
  if(${ARGN})
    return()
  endif()
  message(SEND_ERROR "${IMAGE}: ${failure}")
endfunction()

pe_le(characteristics "${pe_file_header} + 18" 2)
pe_le(dll_characteristics "${pe_optional} + 70" 2)
math(EXPR dynamic_base "${dll_characteristics} & 0x0040")
math(EXPR nx_compat "${dll_characteristics} & 0x0100")
math(EXPR no_seh "${dll_characteristics} & 0x0400")
math(EXPR relocs_stripped "${characteristics} & 0x0001")
pe_directory(10 load_config_rva load_config_size)
pe_directory(1 import_rva import_size)
pe_directory(12 iat_rva iat_size)

# 1. Relocatable at load: dynamic base, its base relocations kept. An image
#    with no absolute address in it has nothing to relocate and an empty
#    table; the flag says whether relocations were thrown away.
require("not dynamic base" dynamic_base GREATER 0)
require("relocations stripped" relocs_stripped EQUAL 0)
# 2. No-execute compatible.
require("not no-execute compatible" nx_compat GREATER 0)
# 3. "No SEH" declared, and no load configuration: that is where a 32-bit
#    image keeps its safe-handler table.
require("\"no SEH\" not declared" no_seh GREATER 0)
require("has a load configuration (a safe-handler table)" load_config_size EQUAL 0)

# 4. No section both writable and executable; 5. none both shared and
#    writable; 6. the import directory and the import address table outside
#    every executable section.
set(write 0x80000000)
set(execute 0x20000000)
set(code 0x00000020)
set(shared 0x10000000)
math(EXPR last "${pe_section_count} - 1")
foreach(i RANGE ${last})
  math(EXPR header "${pe_section_table} + ${i} * 40")
  pe_section_name(name ${i})
  pe_le(virtual_size "${header} + 8" 4)
  pe_le(virtual_address "${header} + 12" 4)
  pe_le(flags "${header} + 36" 4)
  math(EXPR writable "${flags} & ${write}")
  math(EXPR executable "${flags} & (${execute} | ${code})")
  math(EXPR is_shared "${flags} & ${shared}")
  require("section ${i} (${name}) is writable and executable" writable EQUAL 0 OR executable EQUAL 0)
  require("section ${i} (${name}) is shared and writable" writable EQUAL 0 OR is_shared EQUAL 0)
  math(EXPR section_end "${virtual_address} + ${virtual_size}")
  foreach(table_name import iat)
    set(rva ${${table_name}_rva})
    if(rva GREATER_EQUAL virtual_address AND rva LESS section_end)
      require("section ${i} (${name}) holds the ${table_name} table and is executable" executable EQUAL 0)
    endif()
  endforeach()
endforeach()
