# cmake -DGATE=<command|...> -DIMAGES=<file|...> -DXXD=<xxd> -DWORK_DIR=<folder>
#       -P check_hardening_gate.cmake
#
# The build's hardening gate (cmake/CheckImageHardening.cmake), run with
# the command the build runs after each link (GATE, `<image>` standing for
# the file), on each image and on copies of it made by the patcher
# (cmake/PePatch.cmake) that break one rule each. A good image passes with
# nothing said against it. A broken copy fails the step (non-zero exit) and
# the output names the copy with each rule the row breaks and nothing else:
# the gate reports every rule an image breaks (the row that breaks two shows
# it), so a copy named for one rule passes all the others.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/PePatch.cmake)
string(REPLACE "|" ";" gate "${GATE}")
string(REPLACE "|" ";" images "${IMAGES}")

# run_gate(<name> <file> <expected...>): the gate on one file; expected are
# the rules it must name, none for a good image.
function(run_gate name file)
  string(REPLACE "<image>" "${file}" command "${gate}")
  execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  string(REGEX REPLACE "[ \n]+" " " said "${output}${error}")
  set(missing "")
  foreach(rule IN LISTS ARGN)
    string(FIND "${said}" "${file}: ${rule}" at)
    if(at EQUAL -1)
      list(APPEND missing "${rule}")
    endif()
    string(REPLACE "${file}: ${rule}" "" said "${said}")
  endforeach()
  string(FIND "${said}" "${file}: " other)
  if(ARGN AND result EQUAL 0)
    message(SEND_ERROR "${name}: the gate's step passed ${file} (exit 0): ${output}${error}")
  elseif(NOT ARGN AND NOT result EQUAL 0)
    message(SEND_ERROR "${name}: the gate's step failed on ${file}: ${output}${error}")
  elseif(missing)
    message(SEND_ERROR "${name}: the gate did not name ${file} with \"${missing}\": ${output}${error}")
  elseif(NOT other EQUAL -1)
    message(SEND_ERROR "${name}: the gate named ${file} for more than \"${ARGN}\": ${output}${error}")
  else()
    if(NOT ARGN)
      set(ARGN "passes")
    endif()
    list(JOIN ARGN ", " said)
    message(STATUS "${name}: ${said}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(image IN LISTS images)
  get_filename_component(image_name ${image} NAME)
  run_gate("${image_name}, as built" ${image})

  pe_read(${image})
  pe_section_index(text .text)
  pe_section_index(bss .bss)
  pe_field_value(text_start section .text virtual_address)
  pe_field_value(text_size section .text virtual_size)
  math(EXPR text_last "${text_start} + ${text_size} - 1")
  # name|rules broken, " & " between two|patch
  set(cases
    "not dynamic base|not dynamic base|dll_characteristics clear 0x0040"
    "relocations stripped|relocations stripped|characteristics or 0x0001"
    "not no-execute|not no-execute compatible|dll_characteristics clear 0x0100"
    "no SEH not declared|\"no SEH\" not declared|dll_characteristics clear 0x0400"
    "a load configuration|has a load configuration (a safe-handler table)|directory 10 size set 64"
    "writable and executable|section ${bss} (.bss) is writable and executable|section .bss flags or 0x20000000"
    "writable and code|section ${bss} (.bss) is writable and executable|section .bss flags or 0x00000020"
    "shared and writable|section ${bss} (.bss) is shared and writable|section .bss flags or 0x10000000"
    "import directory at the start of code|section ${text} (.text) holds the import table and is executable|directory 1 rva set ${text_start}"
    "import address table at the end of code|section ${text} (.text) holds the iat table and is executable|directory 12 rva set ${text_last}"
    "two rules|not dynamic base & not no-execute compatible|dll_characteristics clear 0x0140")
  foreach(case IN LISTS cases)
    string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|([^|]*)$" row "${case}")
    set(case_name "${CMAKE_MATCH_1}")
    set(name "${image_name}, ${case_name}")
    string(REPLACE " & " ";" rules "${CMAKE_MATCH_2}")
    string(REPLACE " " ";" patch "${CMAKE_MATCH_3}")
    pe_read(${image})
    pe_patch(${patch})
    get_filename_component(stem ${image} NAME_WLE)
    get_filename_component(extension ${image} LAST_EXT)
    string(MAKE_C_IDENTIFIER "${case_name}" file_name)
    set(copy ${WORK_DIR}/${stem}-${file_name}${extension})
    pe_write(${copy})
    run_gate("${name}" ${copy} ${rules})
  endforeach()
endforeach()
