# The test command runs the build checks and each Wine prefix's tests side
# by side, and each of those runs installs the package for the tests that
# need it: every run gets an install prefix and work folders of its own,
# named after its prefix (CALVEX_WINE_ARCH), or `native` for the build
# checks.
if(DEFINED ENV{CALVEX_WINE_ARCH})
  set(run_name "wine$ENV{CALVEX_WINE_ARCH}")
else()
  set(run_name native)
endif()
foreach(folder PREFIX WORK_DIR)
  if(DEFINED ${folder})
    set(${folder} "${${folder}}-${run_name}")
  endif()
endforeach()
