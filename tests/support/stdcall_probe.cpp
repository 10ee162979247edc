#include "stdcall_probe.h"

namespace testsupport {
namespace {

// Written by the probe; a test program calls it from one thread at a time.
extern "C" {
uint32_t probeFunction, probeFirst, probeSecond, probeCount;
uint32_t probeEspBefore, probeEspAfter, probeResult;
uint32_t probeEbx, probeEsi, probeEdi, probeEbp;
uint16_t probeStatusBefore, probeStatusAfter;
double probeValueBelow;
void ProbeCall();
}

// The stack pointer is saved before the arguments are pushed and reloaded from memory after the
// call, so the pops find the caller's registers even if the callee removed too few or too many
// bytes. fstpl then takes the top x87 value, which is the pushed 1.0 only if the callee left that
// stack balanced.
__asm__(
    ".text\n"
    "_ProbeCall:\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  fld1\n"
    "  movl %esp, _probeEspBefore\n"
    "  cmpl $0, _probeCount\n"
    "  je 1f\n"
    "  pushl _probeSecond\n"
    "  pushl _probeFirst\n"
    "1:\n"
    "  movl _probeFunction, %eax\n"
    "  movl $0x11111111, %ebx\n"
    "  movl $0x22222222, %esi\n"
    "  movl $0x33333333, %edi\n"
    "  movl $0x44444444, %ebp\n"
    "  fnstsw _probeStatusBefore\n"
    "  call *%eax\n"
    "  fnstsw _probeStatusAfter\n"
    "  movl %eax, _probeResult\n"
    "  movl %esp, _probeEspAfter\n"
    "  movl %ebx, _probeEbx\n"
    "  movl %esi, _probeEsi\n"
    "  movl %edi, _probeEdi\n"
    "  movl %ebp, _probeEbp\n"
    "  movl _probeEspBefore, %esp\n"
    "  fstpl _probeValueBelow\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

// The x87 stack top is bits 11 to 13 of the status word: 0x3800 gives 7.
uint32_t Top(uint16_t status) { return (status >> 11) & 7; }

}  // namespace

StdcallRecord CallStdcall(const void* function, const int32_t* first, const int32_t* second, uint32_t argumentCount) {
  probeFunction = reinterpret_cast<uint32_t>(function);
  probeFirst = reinterpret_cast<uint32_t>(first);
  probeSecond = reinterpret_cast<uint32_t>(second);
  probeCount = argumentCount;
  ProbeCall();
  StdcallRecord record{};
  record.result = probeResult;
  record.stackBytesLeft = static_cast<int32_t>(probeEspBefore - probeEspAfter);
  record.ebx = probeEbx;
  record.esi = probeEsi;
  record.edi = probeEdi;
  record.ebp = probeEbp;
  record.x87TopBefore = Top(probeStatusBefore);
  record.x87TopAfter = Top(probeStatusAfter);
  record.valueBelow = probeValueBelow;
  return record;
}

}  // namespace testsupport
