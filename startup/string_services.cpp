// The run-time string services. Every string is allocated with no source
// and a byte count; the system puts a zero byte after the last byte, and
// these services fill the bytes themselves.
#include "frame.h"

namespace frame {

RuntimeChars AllocateString(uint32_t byteCount) {
  RuntimeChars text = services.sysAllocStringByteLen(nullptr, byteCount);
  if (text == nullptr) return nullptr;
  for (uint32_t i = 0; i < byteCount; ++i) text[i] = 0;
  return text;
}

RuntimeChars LeftString(const char* source, uint32_t byteCount) {
  RuntimeChars text = services.sysAllocStringByteLen(nullptr, byteCount);
  if (text == nullptr) return nullptr;
  for (uint32_t i = 0; i < byteCount; ++i) text[i] = source[i];
  return text;
}

uint32_t StringLength(const char* text) {
  if (text == nullptr) return 0;
  return reinterpret_cast<const uint32_t*>(text)[-1];
}

void ReleaseString(RuntimeChars text) {
  if (text != nullptr) services.sysFreeString(text);
}

bool KeepUntilFinish(RuntimeChars text) {
  StringListBlock* block = services.globalStringList;
  if (block == nullptr) return false;
  constexpr uint32_t kBlockBytes = sizeof(block->entries);
  if (block->usedBytes == kBlockBytes) {
    auto* newer = reinterpret_cast<StringListBlock*>(services.allocateString(sizeof(StringListBlock)));
    if (newer == nullptr) return false;
    newer->older = block;
    services.globalStringList = newer;
    block = newer;
  }
  block->entries[block->usedBytes / 4] = text;
  block->usedBytes += 4;
  return true;
}

void RuntimeString::Release() {
  if (chars_ != nullptr) services.releaseString(chars_);
  chars_ = nullptr;
}

}  // namespace frame
