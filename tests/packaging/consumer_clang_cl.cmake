# cmake -DPREFIX=... -DCONSUMER_DIR=... -DWORK_DIR=... -DWINE_EXEC=... -DCLANG_CL=... -DLLD_LINK=...
#       -DLLVM_DLLTOOL=... -P consumer_clang_cl.cmake
#
# The MSVC-style toolchain: clang-cl compiles the consumer without a C
# runtime (/Zl /GS-), lld-link links it against calvex.lib and nothing
# else of calvex's, with its own entry point. KERNEL32's import library is
# made here from a .def, as there is no SDK on this machine.
include(${CMAKE_CURRENT_LIST_DIR}/consumer_common.cmake)

# clang-cl takes an argument that starts with / for an option: source
# paths go after --. Its own stdint.h stands alone only when freestanding.
step("compiling with clang-cl"
  ${CLANG_CL} --target=i686-pc-windows-msvc /nologo /c /O1 /Zl /GS- /W3 /clang:-ffreestanding
  /DCONSUMER_NO_RUNTIME "/I${PREFIX}/include" /Foapp.obj -- ${CONSUMER_DIR}/app.c)
step("making kernel32.lib"
  ${LLVM_DLLTOOL} -m i386 -k -d ${CONSUMER_DIR}/kernel32.def -l kernel32.lib)
step("linking with lld-link"
  ${LLD_LINK} /nologo /nodefaultlib /subsystem:console /entry:consumer_entry /out:app.exe
  app.obj "${PREFIX}/lib/calvex.lib" kernel32.lib)
file(COPY ${PREFIX}/bin/calvex.dll DESTINATION ${WORK_DIR})
run_consumer(${WORK_DIR}/app.exe ${WORK_DIR}/calvex.dll)
