// Counting wrappers for the two run-time string functions: a test points
// whatever calls them (a service cell, an export entry) at these and reads
// the counts and the set of live strings. A release of a string that is not
// live (released already, or never allocated through the wrappers) is a
// fault: it is recorded and not passed on, so that the test's own heap stays
// whole.
#pragma once

#include <windows.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

using AllocateStringFunction = char*(WINAPI*)(const char*, UINT);
using ReleaseStringFunction = void(WINAPI*)(char*);

struct StringCounts {
  AllocateStringFunction realAllocate = nullptr;
  ReleaseStringFunction realRelease = nullptr;
  int allocations = 0;
  int releases = 0;
  std::set<char*> live;
  // Released through the wrappers and not allocated again since.
  std::set<char*> released;
  std::vector<std::string> faults;
};

inline StringCounts stringCounts;

inline std::string Describe(const void* text) {
  std::ostringstream out;
  out << text;
  return out.str();
}

inline char* WINAPI CountingAllocate(const char* source, UINT length) {
  ++stringCounts.allocations;
  char* text = stringCounts.realAllocate(source, length);
  if (text != nullptr) {
    stringCounts.live.insert(text);
    stringCounts.released.erase(text);
  }
  return text;
}

// A null string is released as the system releases it: it is nothing.
inline void WINAPI CountingRelease(char* text) {
  ++stringCounts.releases;
  if (text != nullptr && stringCounts.live.erase(text) == 0) {
    const bool twice = stringCounts.released.count(text) != 0;
    stringCounts.faults.push_back(Describe(text) + (twice ? " released twice" : " released, never allocated"));
    return;
  }
  if (text != nullptr) stringCounts.released.insert(text);
  stringCounts.realRelease(text);
}

// Starts counting; the wrappers forward to these two.
inline void CountStrings(AllocateStringFunction allocate, ReleaseStringFunction release) {
  stringCounts = StringCounts{};
  stringCounts.realAllocate = allocate;
  stringCounts.realRelease = release;
}

// A string allocated before counting began that is live all the same.
inline void CountAsLive(void* text) { stringCounts.live.insert(static_cast<char*>(text)); }

// No fault, and no string left live.
inline ::testing::AssertionResult EveryStringReleasedOnce() {
  if (stringCounts.faults.empty() && stringCounts.live.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  for (const std::string& fault : stringCounts.faults) result << fault << "; ";
  for (char* text : stringCounts.live) result << Describe(text) << " never released; ";
  return result;
}

}  // namespace testsupport
