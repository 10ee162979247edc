// The only helpers the compiler may call on its own in freestanding code.
// GCC emits calls to memset and memcpy for large structure zeroing and
// copies even with -ffreestanding; nothing else in the deliverables uses a
// C runtime. Written as plain byte loops: -fno-tree-loop-distribute-patterns
// keeps the compiler from turning these loops back into calls to themselves.
#include <stddef.h>

extern "C" void* memset(void* destination, int value, size_t count) {
  auto* bytes = static_cast<unsigned char*>(destination);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(value);
  return destination;
}

extern "C" void* memcpy(void* destination, const void* source, size_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < count; ++i) to[i] = from[i];
  return destination;
}
