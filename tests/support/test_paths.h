// Where the build put the deliverables and the test fixtures, as Windows
// paths (the build tree is reached through Wine's Z: drive).
#pragma once

#include <algorithm>
#include <string>

namespace testsupport {

inline std::string WindowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

inline std::string DeliverablePath(const std::string& name) { return WindowsPath(TEST_DELIVERABLE_DIR "/" + name); }
inline std::string FixturePath(const std::string& name) { return WindowsPath(TEST_FIXTURE_DIR "/" + name); }

}  // namespace testsupport
