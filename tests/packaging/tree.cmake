include(${CMAKE_CURRENT_LIST_DIR}/run_folders.cmake)

# tree_files(<var> <dir>): the files under <dir>, relative, sorted.
function(tree_files var dir)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
  list(SORT files)
  set(${var} "${files}" PARENT_SCOPE)
endfunction()

# tree_digest(<var> <dir>): one line per file, "<path> <SHA-256>".
function(tree_digest var dir)
  tree_files(files ${dir})
  set(lines "")
  foreach(file IN LISTS files)
    file(SHA256 ${dir}/${file} hash)
    string(APPEND lines "${file} ${hash}\n")
  endforeach()
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()
