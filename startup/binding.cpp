// BindTable and ReleaseBoundModules: resolving a binding table into the
// bound cells, and giving back the modules it loaded.
#include "byte_reader.h"
#include "frame.h"

namespace frame {
namespace {

constexpr uint32_t kRegisterCapacity = sizeof(ModuleRegister::entries) / 4;

// usedBytes counts bytes, so with 8 used the next entry goes to index 2. A null register counts as
// full.
bool AppendToRegister(uint32_t entry) {
  ModuleRegister* moduleRegister = services.moduleRegister;
  if (moduleRegister == nullptr || moduleRegister->usedBytes / 4 >= kRegisterCapacity) return false;
  moduleRegister->entries[moduleRegister->usedBytes / 4] = entry;
  moduleRegister->usedBytes += 4;
  return true;
}

}  // namespace

// The marker opens a group for this call's modules, which is where ReleaseBoundModules stops. A
// failure undoes nothing: earlier modules stay registered and filled cells stay filled.
BindResult BindTable(const uint8_t* table, uint32_t length) {
  if (!AppendToRegister(kGroupMarker)) return {kBindRegisterFull, nullptr};
  ByteReader reader{table, length, 0};
  const char* lastName = nullptr;
  uint8_t kind = 0;
  if (!reader.ReadByte(kind)) return {kBindBadRecord, lastName};
  for (;;) {
    // These two kinds, 0 and 3, double as the success codes kBindZeroEnded and kBindEndReached.
    if (kind == kTableEnd || kind == kEndRecord) return {kind, nullptr};
    if (kind != kLibraryRecord) return {kBindBadRecord, lastName};

    const char* libraryName = nullptr;
    if (!reader.ReadName(libraryName)) return {kBindBadRecord, lastName};
    lastName = libraryName;
    HMODULE library = services.loadLibraryA(libraryName);
    if (library == nullptr) return {kBindNoLibrary, libraryName};
    if (!AppendToRegister(reinterpret_cast<uint32_t>(library))) {
      // An unregistered module would be missed by ReleaseBoundModules, so its reference is given
      // back here.
      services.freeLibrary(library);
      return {kBindRegisterFull, libraryName};
    }

    for (;;) {
      if (!reader.ReadByte(kind)) return {kBindBadRecord, lastName};
      // The byte that ends the function list is already consumed; the outer loop judges it as the
      // next record's kind.
      if (kind != kFunctionRecord) break;
      uint32_t cellOffset = 0;
      if (!reader.ReadU32(cellOffset)) return {kBindBadRecord, lastName};
      const char* functionName = nullptr;
      if (!reader.ReadName(functionName)) return {kBindBadRecord, lastName};
      lastName = functionName;
      if (!IsBoundCellOffset(cellOffset)) return {kBindBadRecord, functionName};
      FARPROC address = services.getProcAddress(library, functionName);
      if (address == nullptr) return {kBindNoFunction, functionName};
      CellAt(cellOffset) = reinterpret_cast<uint32_t>(address);
    }
  }
}

// Frees the newest group only, last loaded first. With marker, A, marker, B, C it frees C and B,
// and usedBytes drops from 20 to 8.
void ReleaseBoundModules() {
  ModuleRegister* moduleRegister = services.moduleRegister;
  if (moduleRegister == nullptr || moduleRegister->usedBytes == 0) return;
  uint32_t index = moduleRegister->usedBytes / 4;
  while (index > 0 && moduleRegister->entries[index - 1] != kGroupMarker) {
    services.freeLibrary(reinterpret_cast<HMODULE>(moduleRegister->entries[index - 1]));
    --index;
  }
  // Drop the marker too; index is 0 only if the register held no marker.
  moduleRegister->usedBytes = index > 0 ? (index - 1) * 4 : 0;
}

}  // namespace frame
