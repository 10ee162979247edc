// The system functions this program binds by name at start, and the
// binding table that names them. The cells lie in the bound area of the
// service table, one after another from its first cell.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "service_table.h"

namespace greeter {

using GetStdHandleCell = HANDLE(WINAPI*)(DWORD);

struct BoundFunctions {
  GetStdHandleCell getStdHandle;
  frame::ReadFileCell readFile;
  frame::WriteFileCell writeFile;
  frame::GetModuleHandleACell getModuleHandleA;
  frame::ExitProcessCell exitProcess;
};
static_assert(sizeof(BoundFunctions) <= sizeof(frame::ServiceTable::boundCells));

constexpr uint32_t CellOffset(size_t memberOffset) {
  return static_cast<uint32_t>(frame::kBoundCellsOffset + memberOffset);
}
constexpr uint32_t kGetStdHandleCell = CellOffset(offsetof(BoundFunctions, getStdHandle));
constexpr uint32_t kReadFileCell = CellOffset(offsetof(BoundFunctions, readFile));
constexpr uint32_t kWriteFileCell = CellOffset(offsetof(BoundFunctions, writeFile));
constexpr uint32_t kGetModuleHandleACell = CellOffset(offsetof(BoundFunctions, getModuleHandleA));
constexpr uint32_t kExitProcessCell = CellOffset(offsetof(BoundFunctions, exitProcess));
static_assert(kGetStdHandleCell == 0x1054 && kReadFileCell == 0x1058 && kWriteFileCell == 0x105C &&
              kGetModuleHandleACell == 0x1060 && kExitProcessCell == 0x1064);

inline BoundFunctions& Bound() { return *reinterpret_cast<BoundFunctions*>(frame::services.boundCells); }

// One library record, five function records (kind, little-endian cell
// offset, name), one end record. Literal pieces are split so that no hex
// escape runs into the next character.
// A record a line (not reflowed).
// clang-format off
constexpr char kBindingTableText[] =
    "\x01" "kernel32.dll" "\0"
    "\x02" "\x54\x10\x00\x00" "GetStdHandle" "\0"
    "\x02" "\x58\x10\x00\x00" "ReadFile" "\0"
    "\x02" "\x5C\x10\x00\x00" "WriteFile" "\0"
    "\x02" "\x60\x10\x00\x00" "GetModuleHandleA" "\0"
    "\x02" "\x64\x10\x00\x00" "ExitProcess" "\0"
    "\x03";
// clang-format on
// The literal's own terminating zero is not part of the table.
constexpr uint32_t kBindingTableLength = sizeof(kBindingTableText) - 1;
static_assert(kBindingTableLength == 101);

constexpr uint32_t OffsetAt(uint32_t position) {
  return static_cast<uint8_t>(kBindingTableText[position]) |
         static_cast<uint8_t>(kBindingTableText[position + 1]) << 8 |
         static_cast<uint8_t>(kBindingTableText[position + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(kBindingTableText[position + 3])) << 24;
}
static_assert(OffsetAt(15) == kGetStdHandleCell && OffsetAt(33) == kReadFileCell && OffsetAt(47) == kWriteFileCell &&
              OffsetAt(62) == kGetModuleHandleACell && OffsetAt(84) == kExitProcessCell);
static_assert(kBindingTableText[kBindingTableLength - 1] == '\x03');

}  // namespace greeter
