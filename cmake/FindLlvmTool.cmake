# find_llvm_tool(<variable> <name> [OPTIONAL])
# Finds an LLVM tool (clang-cl, lld-link, llvm-dlltool) by its plain name
# on the PATH or, where a release installs only versioned names (Debian 13:
# clang-cl-19 alone), in the newest /usr/lib/llvm-<N>/bin. No version is
# written into the build. Configuring stops where the tool is missing,
# unless OPTIONAL: then <variable> is <variable>-NOTFOUND, and the search
# is made again at the next configure.
function(find_llvm_tool variable name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "OPTIONAL" "" "")
  set(required REQUIRED)
  if(arg_OPTIONAL)
    set(required "")
  endif()
  file(GLOB llvm_bin_dirs LIST_DIRECTORIES true /usr/lib/llvm-*/bin)
  list(SORT llvm_bin_dirs COMPARE NATURAL ORDER DESCENDING)
  find_program(${variable} NAMES ${name} PATHS ${llvm_bin_dirs} ${required})
endfunction()
