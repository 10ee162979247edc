# The package tests' folders, each run's own. The install prefix is made
# by a build check (package_install, run natively) and read by the
# consumers of both Wine prefixes: it is always the `native` run's. Work
# folders are named after the Wine prefix of the test that uses them
# (CALVEX_WINE_ARCH, which every Windows test is given), or `native` for
# the build checks.
if(DEFINED ENV{CALVEX_WINE_ARCH})
  set(run_name "wine$ENV{CALVEX_WINE_ARCH}")
else()
  set(run_name native)
endif()
if(DEFINED PREFIX)
  set(PREFIX "${PREFIX}-native")
endif()
if(DEFINED WORK_DIR)
  set(WORK_DIR "${WORK_DIR}-${run_name}")
endif()
