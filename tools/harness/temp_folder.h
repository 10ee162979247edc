// Places of a process's own under the temporary folder, for output files
// and copies of programs.
#pragma once

#include <string>

namespace harness {

// A folder named after `stem` and this process, created if missing.
std::string FreshTempFolder(const std::string& stem);

// A file path named after `stem` and this process (the file is not made).
std::string TempFilePath(const std::string& stem);

}  // namespace harness
