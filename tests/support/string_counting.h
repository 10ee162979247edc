// Counting wrappers for the two run-time string functions: a test points
// whatever calls them (a service cell, an export entry) at these and reads
// the counts.
#pragma once

#include <windows.h>

namespace testsupport {

using AllocateStringFunction = char*(WINAPI*)(const char*, UINT);
using ReleaseStringFunction = void(WINAPI*)(char*);

struct StringCounts {
  AllocateStringFunction realAllocate = nullptr;
  ReleaseStringFunction realRelease = nullptr;
  int allocations = 0;
  int releases = 0;
};

inline StringCounts stringCounts;

inline char* WINAPI CountingAllocate(const char* source, UINT length) {
  ++stringCounts.allocations;
  return stringCounts.realAllocate(source, length);
}

inline void WINAPI CountingRelease(char* text) {
  ++stringCounts.releases;
  stringCounts.realRelease(text);
}

// Starts counting; the wrappers forward to these two.
inline void CountStrings(AllocateStringFunction allocate, ReleaseStringFunction release) {
  stringCounts = StringCounts{allocate, release, 0, 0};
}

}  // namespace testsupport
