# cmake -DDLLTOOL=... -DAR=... -DDEF=<file.def> -DOUTPUT=<lib.a> -DWORK_DIR=<dir> -P OrderedImportLibrary.cmake
#
# Makes an import library whose imports keep the order of the .def file.
# dlltool sorts a .def's exports by name and numbers its archive members in
# that order, and the linker lays out one DLL's imports sorted by member
# name. So each function gets a dlltool run of its own (the same library
# name, so all members share one import descriptor), and its member is
# renamed to carry its position in the .def.
file(STRINGS ${DEF} def_lines)
set(library_line "")
set(functions "")
foreach(line IN LISTS def_lines)
  if(line MATCHES "^LIBRARY ")
    set(library_line "${line}")
  elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_]*@[0-9]+$")
    list(APPEND functions "${line}")
  endif()
endforeach()

get_filename_component(lib_name ${OUTPUT} NAME)
string(REGEX REPLACE "\\.a$" "" prefix "${lib_name}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/members)

set(position 0)
foreach(function IN LISTS functions)
  set(run_dir ${WORK_DIR}/run${position})
  file(MAKE_DIRECTORY ${run_dir})
  file(WRITE ${run_dir}/one.def "${library_line}\nEXPORTS\n${function}\n")
  execute_process(
    COMMAND ${DLLTOOL} --deterministic-libraries -k -d one.def -l ${lib_name} -t ${prefix}_
    WORKING_DIRECTORY ${run_dir} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${AR} x ${lib_name} WORKING_DIRECTORY ${run_dir} COMMAND_ERROR_IS_FATAL ANY)
  string(LENGTH "0000${position}" digits)
  math(EXPR start "${digits} - 5")
  string(SUBSTRING "0000${position}" ${start} 5 number)
  file(RENAME ${run_dir}/${prefix}_s00000.o ${WORK_DIR}/members/${prefix}_s${number}.o)
  if(position EQUAL 0)
    file(RENAME ${run_dir}/${prefix}_h.o ${WORK_DIR}/members/${prefix}_h.o)
    file(RENAME ${run_dir}/${prefix}_t.o ${WORK_DIR}/members/${prefix}_t.o)
  endif()
  math(EXPR position "${position} + 1")
endforeach()

file(GLOB members RELATIVE ${WORK_DIR}/members ${WORK_DIR}/members/*.o)
list(SORT members)
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${AR} rcsD ${OUTPUT} ${members}
  WORKING_DIRECTORY ${WORK_DIR}/members COMMAND_ERROR_IS_FATAL ANY)
