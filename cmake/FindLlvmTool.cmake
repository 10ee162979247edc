# find_llvm_tool(<variable> <name>)
# Finds an LLVM tool (clang-cl, lld-link, llvm-dlltool) by its plain name
# on the PATH or, where a release installs only versioned names (Debian 13:
# clang-cl-19 alone), in the newest /usr/lib/llvm-<N>/bin. No version is
# written into the build.
function(find_llvm_tool variable name)
  file(GLOB llvm_bin_dirs LIST_DIRECTORIES true /usr/lib/llvm-*/bin)
  list(SORT llvm_bin_dirs COMPARE NATURAL ORDER DESCENDING)
  find_program(${variable} NAMES ${name} PATHS ${llvm_bin_dirs} REQUIRED)
endfunction()
