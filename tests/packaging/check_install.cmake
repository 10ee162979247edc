# cmake -DBUILD_DIR=<build> -DPREFIX=<fresh prefix> -P check_install.cmake
#
# Installs the build into a fresh prefix, checks that the tree holds
# exactly the shipped files, installs again over it and checks that the
# tree is unchanged.
include(${CMAKE_CURRENT_LIST_DIR}/tree.cmake)

set(expected_files
  bin/arithprobe.exe
  bin/calvex.dll
  bin/childgreeter.exe
  bin/greeterparent.exe
  include/calvex.h
  lib/calvex.def
  lib/calvex.lib
  lib/cmake/calvex/calvexConfig.cmake
  lib/cmake/calvex/calvexConfigVersion.cmake
  lib/cmake/calvex/calvexTargets-release.cmake
  lib/cmake/calvex/calvexTargets.cmake
  lib/libcalvex.dll.a
  lib/pkgconfig/calvex.pc
  share/doc/calvex/using-calvex.md)

function(install_into prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(REMOVE_RECURSE ${PREFIX})
install_into(${PREFIX})
tree_files(installed ${PREFIX})
if(NOT installed STREQUAL expected_files)
  message(FATAL_ERROR "installed files:\n  ${installed}\nexpected:\n  ${expected_files}")
endif()
# The user guide as installed: docs/using.md with the README's contract in
# its place, its parts in the reader's order, no marker and no link back
# into the sources left.
set(guide_file share/doc/calvex/using-calvex.md)
file(READ ${PREFIX}/${guide_file} guide)
set(guide_parts
  "# Using calvex "
  "\n## What a release holds\n"
  "\n## The contract\n"
  "\n| 5 | `MathSub` |"
  "\n- Loading the library leaves the loading thread's x87 unit initialised"
  "\n## Calling it\n"
  "\n## Linking it\n"
  "\n### MSVC-style toolchains\n")
set(rest "${guide}")
foreach(part IN LISTS guide_parts)
  string(FIND "${rest}" "${part}" at)
  if(at EQUAL -1)
    string(STRIP "${part}" part)
    message(FATAL_ERROR "${guide_file}: no '${part}' after the parts before it")
  endif()
  string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()
foreach(leftover IN ITEMS "<!--" "](../" "README.md")
  string(FIND "${guide}" "${leftover}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${guide_file}: holds '${leftover}', which belongs to the sources only")
  endif()
endforeach()

foreach(file IN ITEMS bin/calvex.dll bin/arithprobe.exe bin/childgreeter.exe)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILD_DIR}/${file} ${PREFIX}/${file}
    RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "installed ${file} differs from the built one")
  endif()
endforeach()

tree_digest(first ${PREFIX})
install_into(${PREFIX})
tree_digest(second ${PREFIX})
if(NOT first STREQUAL second)
  message(FATAL_ERROR "a second install over the same prefix changed it:\n${first}\n--\n${second}")
endif()
