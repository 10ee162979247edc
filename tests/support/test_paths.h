// Where the build put the deliverables and the test fixtures, as Windows
// paths (the build tree is reached through Wine's Z: drive).
#pragma once

#include <string>

namespace testsupport {

inline std::string DeliverablePath(const std::string& name) { return std::string(TEST_DELIVERABLE_DIR) + "\\" + name; }
inline std::string FixturePath(const std::string& name) { return std::string(TEST_FIXTURE_DIR) + "\\" + name; }

}  // namespace testsupport
