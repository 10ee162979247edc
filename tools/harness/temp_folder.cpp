/*
 * Both functions build on TempPath, so a stem gives the same path on each call within one process.
 */
#include "temp_folder.h"

#include <windows.h>

namespace harness {
namespace {

std::string TempPath(const std::string& stem) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  // GetTempPathA ends its result with a backslash, so the stem follows directly.
  return std::string(temp) + stem + "-" + std::to_string(GetCurrentProcessId());
}

}  // namespace

std::string FreshTempFolder(const std::string& stem) {
  const std::string folder = TempPath(stem);
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

std::string TempFilePath(const std::string& stem) { return TempPath(stem) + ".tmp"; }

}  // namespace harness
