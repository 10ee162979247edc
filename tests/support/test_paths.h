// Where the deliverables and the test fixtures are, found from the test
// program's own place, so that the programs run from any folder: every test
// program lies two folders below the root of a tree that holds the
// deliverables in bin\ and the fixtures in tests\fixtures\ (the build tree,
// or an unpacked check kit).
#pragma once

#include <windows.h>

#include <string>

namespace testsupport {

inline std::string TreeRoot() {
  char self[MAX_PATH] = "";
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  const std::string program(self, length);
  const std::string relative = program.substr(0, program.find_last_of('\\')) + "\\..\\..";
  char root[MAX_PATH] = "";
  const DWORD rootLength = GetFullPathNameA(relative.c_str(), sizeof root, root, nullptr);
  return std::string(root, rootLength);
}

inline std::string WindowsPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

inline std::string DeliverablePath(const std::string& name) { return WindowsPath(TreeRoot() + "\\bin\\" + name); }
inline std::string FixturePath(const std::string& name) {
  return WindowsPath(TreeRoot() + "\\tests\\fixtures\\" + name);
}

}  // namespace testsupport
