// StartFrame and FinishFrame: the frame's start-up and its release.
#include "frame.h"

namespace frame {
namespace {

// Runs before ResolveFixedSet, which calls loadLibraryA and getProcAddress through the cells
// filled here.
void CopyLoadTimeImports() {
  services.loadLibraryA = &LoadLibraryA;
  services.getProcAddress = &GetProcAddress;
  services.freeLibrary = &FreeLibrary;
  services.getModuleHandleA = &GetModuleHandleA;
  services.getCommandLineA = &GetCommandLineA;
  services.getExitCodeProcess = &GetExitCodeProcess;
  services.exitProcess = &ExitProcess;
  services.createFileA = &CreateFileA;
  services.readFile = &ReadFile;
  services.closeHandle = &CloseHandle;
  services.messageBoxA = &MessageBoxA;
  services.messageBoxW = &MessageBoxW;
}

// cellOffset is in bytes, as CellAt expects: sysAllocStringByteLen at 48 becomes word 48 / 4 = 12
// of the table.
struct FixedFunction {
  const char* name;
  uint32_t cellOffset;
};

// A null name ends a list of fewer than three functions; a full list needs no end mark, because
// the array's size bounds the loop.
struct FixedLibrary {
  const char* name;
  FixedFunction functions[3];
};

constexpr FixedLibrary kFixedSet[] = {
    {"oleaut32.dll",
     {{"SysAllocStringByteLen", offsetof(ServiceTable, sysAllocStringByteLen)},
      {"SysFreeString", offsetof(ServiceTable, sysFreeString)},
      {nullptr, 0}}},
    {"kernel32.dll",
     {{"WriteFile", offsetof(ServiceTable, writeFile)},
      {"GetFileSize", offsetof(ServiceTable, getFileSize)},
      {"SetFilePointer", offsetof(ServiceTable, setFilePointer)}}},
};

// The module references taken here are never given back: the fixed set
// stays usable until the process ends.
const char* ResolveFixedSet() {
  for (const FixedLibrary& library : kFixedSet) {
    HMODULE module = services.loadLibraryA(library.name);
    if (module == nullptr) return library.name;
    for (const FixedFunction& function : library.functions) {
      if (function.name == nullptr) break;
      FARPROC address = services.getProcAddress(module, function.name);
      if (address == nullptr) return function.name;
      CellAt(function.cellOffset) = reinterpret_cast<uint32_t>(address);
    }
  }
  return nullptr;
}

// Without a program its five cells are left untouched, so they are still null on a first start.
void StoreServices(const ProgramServices* program) {
  services.allocateString = &AllocateString;
  services.releaseString = &ReleaseString;
  services.finishFrame = &FinishFrame;
  services.showFrameMessage = &ShowFrameMessage;
  if (program == nullptr) return;
  services.leftString = program->leftString;
  services.stringLength = program->stringLength;
  services.keepUntilFinish = program->keepUntilFinish;
  services.bindTable = program->bindTable;
  services.releaseBoundModules = program->releaseBoundModules;
}

// Every cell StartFrame fills, in order: the load-time imports, the fixed
// set resolved by name, the run-time services. The cells a binding table
// names are BindTable's.
const char* FillServiceTable(const ProgramServices* program) {
  CopyLoadTimeImports();
  // The load-time cells stay filled on failure, so EndAfterFailure can still show the name and end
  // the process.
  if (const char* failed = ResolveFixedSet()) return failed;
  StoreServices(program);
  return nullptr;
}

// AllocateString zeroes both buffers, which makes the first block an empty list end (older null,
// usedBytes 0) and the register empty.
const char* AllocateProcessBuffers() {
  auto* firstBlock = reinterpret_cast<StringListBlock*>(services.allocateString(sizeof(StringListBlock)));
  if (firstBlock == nullptr) return "SysAllocStringByteLen";
  auto* moduleRegister = reinterpret_cast<ModuleRegister*>(services.allocateString(sizeof(ModuleRegister)));
  if (moduleRegister == nullptr) {
    // The block is not in the table yet, so FinishFrame could not find it.
    services.releaseString(reinterpret_cast<RuntimeChars>(firstBlock));
    return "SysAllocStringByteLen";
  }
  services.globalStringList = firstBlock;
  services.moduleRegister = moduleRegister;
  return nullptr;
}

// FINIT: all exceptions masked, 64-bit precision, round to nearest, stack
// empty (control word 0x037F). Affects only the running thread.
void InitialiseX87() { __asm__ volatile("finit"); }

void ReleaseStringList() {
  StringListBlock* block = services.globalStringList;
  // Emptying the cell first makes a repeated call find no list.
  services.globalStringList = nullptr;
  while (block != nullptr) {
    // usedBytes counts 4 per entry: 12 gives i = 3, 2, 1 and frees entries 2, 1, 0. Using i - 1 as
    // the index keeps the unsigned counter from wrapping below zero.
    for (uint32_t i = block->usedBytes / 4; i > 0; --i) {
      // KeepUntilFinish stores its argument unchecked, so an entry may be null.
      if (block->entries[i - 1] != nullptr) services.sysFreeString(block->entries[i - 1]);
    }
    // The link lies inside the block, so it is read before the block is freed.
    StringListBlock* older = block->older;
    services.sysFreeString(reinterpret_cast<RuntimeChars>(block));
    block = older;
  }
}

// Gives back only the register's memory, not the modules it lists, so ReleaseBoundModules has to
// run earlier, as in RunFrameProgram.
void ReleaseModuleRegister() {
  if (services.moduleRegister == nullptr) return;
  services.sysFreeString(reinterpret_cast<RuntimeChars>(services.moduleRegister));
  services.moduleRegister = nullptr;
}

}  // namespace

// The buffers are allocated through cells, so the table is filled first. Another start before
// FinishFrame would overwrite both buffer pointers.
const char* StartFrame(const ProgramServices* programServices) {
  if (const char* failed = FillServiceTable(programServices)) return failed;
  if (const char* failed = AllocateProcessBuffers()) return failed;
  InitialiseX87();
  return nullptr;
}

void FinishFrame() {
  ReleaseStringList();
  ReleaseModuleRegister();
}

}  // namespace frame
