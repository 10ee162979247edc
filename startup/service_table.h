// The table of 32-bit cells through which the frame and the code built on
// it reach every system function and run-time service. Cells are addressed
// by byte offset: the frame's own lie below kBoundCellsOffset, the cells a
// binding table names lie from there up.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "binding_result.h"
#include "runtime_string.h"

namespace frame {

struct StringListBlock;
struct ModuleRegister;

// Load-time imports, in import-table order.
using LoadLibraryACell = HMODULE(WINAPI*)(LPCSTR);
using GetProcAddressCell = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using FreeLibraryCell = BOOL(WINAPI*)(HMODULE);
using GetModuleHandleACell = HMODULE(WINAPI*)(LPCSTR);
using GetCommandLineACell = LPSTR(WINAPI*)();
using GetExitCodeProcessCell = BOOL(WINAPI*)(HANDLE, LPDWORD);
using ExitProcessCell = void(WINAPI*)(UINT);
using CreateFileACell = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using ReadFileCell = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using CloseHandleCell = BOOL(WINAPI*)(HANDLE);
using MessageBoxACell = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
using MessageBoxWCell = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
// The fixed set, resolved by name at start.
using SysAllocStringByteLenCell = char*(WINAPI*)(const char*, UINT);
using SysFreeStringCell = void(WINAPI*)(char*);
using WriteFileCell = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using GetFileSizeCell = DWORD(WINAPI*)(HANDLE, LPDWORD);
using SetFilePointerCell = DWORD(WINAPI*)(HANDLE, LONG, PLONG, DWORD);
// Run-time services.
using AllocateStringCell = RuntimeChars (*)(uint32_t byteCount);
using LeftStringCell = RuntimeChars (*)(const char* source, uint32_t byteCount);
using StringLengthCell = uint32_t (*)(const char* text);
using ReleaseStringCell = void (*)(RuntimeChars text);
using KeepUntilFinishCell = bool (*)(RuntimeChars text);
// The frame's own operations.
using BindTableCell = BindResult (*)(const uint8_t* table, uint32_t length);
using ReleaseBoundModulesCell = void (*)();
using FinishFrameCell = void (*)();
using ShowFrameMessageCell = void (*)(const char* text);

constexpr uint32_t kBoundCellsOffset = 4180;
constexpr uint32_t kBoundCellCount = 16;

struct ServiceTable {
  LoadLibraryACell loadLibraryA;
  GetProcAddressCell getProcAddress;
  FreeLibraryCell freeLibrary;
  GetModuleHandleACell getModuleHandleA;
  GetCommandLineACell getCommandLineA;
  GetExitCodeProcessCell getExitCodeProcess;
  ExitProcessCell exitProcess;
  CreateFileACell createFileA;
  ReadFileCell readFile;
  CloseHandleCell closeHandle;
  MessageBoxACell messageBoxA;
  MessageBoxWCell messageBoxW;

  SysAllocStringByteLenCell sysAllocStringByteLen;
  SysFreeStringCell sysFreeString;
  WriteFileCell writeFile;
  GetFileSizeCell getFileSize;
  SetFilePointerCell setFilePointer;

  AllocateStringCell allocateString;
  LeftStringCell leftString;
  StringLengthCell stringLength;
  ReleaseStringCell releaseString;
  KeepUntilFinishCell keepUntilFinish;

  BindTableCell bindTable;
  ReleaseBoundModulesCell releaseBoundModules;
  FinishFrameCell finishFrame;
  ShowFrameMessageCell showFrameMessage;

  // The GlobalStringList, by its newest block.
  StringListBlock* globalStringList;
  ModuleRegister* moduleRegister;

  uint32_t unusedFrameCells[(kBoundCellsOffset - 28 * 4) / 4];

  // Written by BindTable, one function address per cell.
  uint32_t boundCells[kBoundCellCount];
};

// Every cell is one 32-bit word at a fixed offset.
static_assert(sizeof(void*) == 4, "the cells are 32-bit");
static_assert(offsetof(ServiceTable, loadLibraryA) == 0);
static_assert(offsetof(ServiceTable, messageBoxW) == 44);
static_assert(offsetof(ServiceTable, sysAllocStringByteLen) == 48);
static_assert(offsetof(ServiceTable, setFilePointer) == 64);
static_assert(offsetof(ServiceTable, allocateString) == 68);
static_assert(offsetof(ServiceTable, keepUntilFinish) == 84);
static_assert(offsetof(ServiceTable, bindTable) == 88);
static_assert(offsetof(ServiceTable, showFrameMessage) == 100);
static_assert(offsetof(ServiceTable, globalStringList) == 104);
static_assert(offsetof(ServiceTable, moduleRegister) == 108);
static_assert(offsetof(ServiceTable, unusedFrameCells) == 112);
static_assert(offsetof(ServiceTable, boundCells) == kBoundCellsOffset);
static_assert(sizeof(ServiceTable) == kBoundCellsOffset + kBoundCellCount * 4);

// One table per module that carries the frame; zero until StartFrame.
extern ServiceTable services;

// The 32-bit cell at a byte offset of the table.
inline uint32_t& CellAt(uint32_t offset) { return reinterpret_cast<uint32_t*>(&services)[offset / 4]; }

// True when [offset, offset + 4) is one whole cell of the bound area.
constexpr bool IsBoundCellOffset(uint32_t offset) {
  return offset >= kBoundCellsOffset && offset < sizeof(ServiceTable) && (offset - kBoundCellsOffset) % 4 == 0;
}
static_assert(IsBoundCellOffset(4180) && IsBoundCellOffset(4196));
static_assert(!IsBoundCellOffset(4176) && !IsBoundCellOffset(4181) && !IsBoundCellOffset(sizeof(ServiceTable)) &&
              !IsBoundCellOffset(0xFFFFFFFC));

}  // namespace frame
