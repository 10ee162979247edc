# version_resource(<target> <script>)
# Builds a deliverable's version resource into it: <script> names the file
# and includes calvex/version_info.rc, which takes the version from
# calvex.h. The toolchain's resource compiler (CMAKE_RC_COMPILER) compiles
# it, and right after the link the build reads the resource back from the
# image (checks/version_resource.py): a resource that disagrees with the
# header's version or with the file's own name fails the link's step.
function(version_resource target script)
  target_sources(${target} PRIVATE ${script})
  # The compiler's preprocessor follows the includes, the build does not
  # see them: the shared script and the header are named here.
  set_source_files_properties(${script} PROPERTIES
    OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/calvex/version_info.rc;${PROJECT_SOURCE_DIR}/calvex/calvex.h")
  version_gate_command(gate $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD COMMAND ${gate} VERBATIM)
endfunction()

# version_gate_command(<var> <image>)
# The command that checks an image's version resource against the
# project's version (which configuring has found equal to calvex.h's).
function(version_gate_command var image)
  set(${var} ${HOST_PYTHON} ${CHECKS_DIR}/version_resource.py ${image} ${PROJECT_VERSION} PARENT_SCOPE)
endfunction()
