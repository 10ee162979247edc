# The release zip: `cmake --build --preset default --target package` writes
# calvex-<version>-win32.zip beside the build, holding the installed tree
# under one top folder of the same name; the symbols zip, the check kit's
# zip and SHA256SUMS beside it.
#
# Reproducible: every entry carries the time in SOURCE_DATE_EPOCH, which
# the packaging step sets (see ReleaseTime.cmake.in); the entries come in
# sorted order and the folders have fixed modes (above).
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME calvex)
set(CPACK_PACKAGE_VENDOR calvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_FILE_NAME calvex-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Three zips, one per component group: the release (Development and
# Runtime), the symbols (the symbol files, bin/*.debug) and, when the tests
# are built, the check kit (the `checks` component: the deliverables, the
# test programs, their fixtures and a runner). The release and the symbols
# share the release's top folder, so that the symbols zip unpacked over the
# release puts each symbol file beside its image, where a debugger looks;
# the kit has a top folder of its own, so that it and the release unpack
# side by side in one folder. CPack names one top folder per run
# (CPACK_PACKAGE_FILE_NAME, for every component), so the kit is a second
# run, over the `checks` component alone (`-D CPACK_COMPONENTS_ALL=checks`),
# which the release's run starts when it has written its zips (KitZip.cmake);
# ReleaseTime.cmake names the top folder after the components packed.
# Installed component by component, CPack keeps each component's files
# sorted by path (and the components in name order), so the entries' order
# does not hang on the order in which a file system lists a folder.
set(CPACK_COMPONENTS_ALL Development Runtime symbols)
set(CPACK_POST_BUILD_SCRIPTS "")
if(CALVEX_BUILD_TESTS)
  list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_BINARY_DIR}/KitZip.cmake)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/KitZip.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/KitZip.cmake @ONLY)
endif()
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_ARCHIVE_RELEASE_FILE_NAME calvex-${PROJECT_VERSION}-win32)
set(CPACK_ARCHIVE_CHECKS_FILE_NAME calvex-${PROJECT_VERSION}-win32-checks)
set(CPACK_ARCHIVE_SYMBOLS_FILE_NAME calvex-${PROJECT_VERSION}-win32-symbols)
set(CPACK_SOURCE_GENERATOR "")
configure_file(${CMAKE_CURRENT_LIST_DIR}/ReleaseTime.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/ReleaseTime.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/ReleaseTime.cmake)

# The release files the package step makes beside the build, one entry
# each: SHA256SUMS lists them, in this order (Checksums.cmake.in), once
# the kit's run (KitZip.cmake, before it) has written the kit's zip.
set(CALVEX_RELEASE_FILES ${CPACK_ARCHIVE_RELEASE_FILE_NAME}.zip ${CPACK_ARCHIVE_SYMBOLS_FILE_NAME}.zip)
if(CALVEX_BUILD_TESTS)
  list(APPEND CALVEX_RELEASE_FILES ${CPACK_ARCHIVE_CHECKS_FILE_NAME}.zip)
endif()
# The tests (release_signing) read the two lists too.
set(CALVEX_RELEASE_FILES ${CALVEX_RELEASE_FILES} PARENT_SCOPE)
set(CALVEX_RELEASE_COMPONENTS ${CPACK_COMPONENTS_ALL} PARENT_SCOPE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Checksums.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/Checksums.cmake @ONLY)
list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_BINARY_DIR}/Checksums.cmake)

# Signing, when the environment names a key (SigningKey.cmake): checked
# here, so that a tree configured with a key it cannot use stops now; the
# package step reads the environment again and signs every staged image
# (SignImages.cmake.in). osslsigncode is looked for in any case, so that a
# key given only to the package step finds it.
include(${CMAKE_CURRENT_LIST_DIR}/SigningKey.cmake)
find_program(CALVEX_OSSLSIGNCODE osslsigncode)
calvex_signing_key(signing_key signing_password_file)
if(signing_key AND NOT CALVEX_OSSLSIGNCODE)
  message(FATAL_ERROR "CALVEX_SIGNING_KEY is set but osslsigncode is not found: install it (scripts/setup.sh does)")
endif()
if(signing_key)
  message(STATUS "The package step signs the release's images with ${signing_key}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/SignImages.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/SignImages.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_BINARY_DIR}/SignImages.cmake)
include(CPack)
cpack_add_component_group(release)
cpack_add_component_group(checks)
cpack_add_component_group(symbols)
cpack_add_component(Runtime GROUP release)
cpack_add_component(Development GROUP release)
cpack_add_component(checks GROUP checks)
cpack_add_component(symbols GROUP symbols)
