// The start-up binding frame: prepares the service table, binds a
// deliverable's system functions by name, and releases at the end.
#pragma once

#include <stdint.h>

#include "binding_result.h"
#include "runtime_string.h"
#include "service_table.h"

namespace frame {

// The GlobalStringList: run-time strings that live until FinishFrame, kept
// in 512-byte blocks, each linked to the next older one.
struct StringListBlock {
  StringListBlock* older;
  uint32_t usedBytes;
  RuntimeChars entries[124];
  uint32_t unused[2];
};
static_assert(sizeof(StringListBlock) == 512);
static_assert(offsetof(StringListBlock, usedBytes) == 4);
static_assert(offsetof(StringListBlock, entries) == 8);

// Handles of the modules BindTable loaded, each call's group opened by a
// marker entry of value 1.
constexpr uint32_t kGroupMarker = 1;
struct ModuleRegister {
  uint32_t usedBytes;
  uint32_t entries[1023];
};
static_assert(sizeof(ModuleRegister) == 4096);
static_assert(offsetof(ModuleRegister, entries) == 4);

// The services a program on the frame carries in its cells beyond the
// frame's own (a library on the frame carries none of them, which keeps
// their code out of it).
struct ProgramServices {
  LeftStringCell leftString;
  StringLengthCell stringLength;
  KeepUntilFinishCell keepUntilFinish;
  BindTableCell bindTable;
  ReleaseBoundModulesCell releaseBoundModules;
};

// Fills the whole service table (the load-time imports, the fixed set
// resolved by name, the frame's services and, when given, a program's),
// allocates the process-wide buffers and resets the running thread's x87
// unit. Gives back null, or the name of what could not be loaded, resolved
// or allocated; on failure nothing is left allocated and FinishFrame has
// nothing to release.
const char* StartFrame(const ProgramServices* programServices = nullptr);

// Releases every recorded string, the list's blocks and the register.
// Safe after a failed start and when called twice.
void FinishFrame();

// Resolves a binding table of `length` bytes into the bound cells.
BindResult BindTable(const uint8_t* table, uint32_t length);

// Frees the modules of the newest BindTable group, newest first.
void ReleaseBoundModules();

// One modal box with the frame's caption and an OK button.
void ShowFrameMessage(const char* text);

// String services, reached through their cells.
RuntimeChars AllocateString(uint32_t byteCount);
RuntimeChars LeftString(const char* source, uint32_t byteCount);
void ReleaseString(RuntimeChars text);
// A program carries these two in its cells, but no deliverable's own code
// calls them (nothing is recorded in the GlobalStringList): they exist for
// the frame's tests, which check the list's release through them.
uint32_t StringLength(const char* text);
bool KeepUntilFinish(RuntimeChars text);

}  // namespace frame
