// Each deliverable's version resource, read as installers and Explorer read
// it (GetFileVersionInfoSizeA, GetFileVersionInfoA, VerQueryValueA): the
// fixed part carries calvex.h's version, the file's kind and the system it
// is for, and the strings, in one translation (U.S. English, Unicode), the
// same version and the file's own name. Copies relinked with a resource
// that disagrees (tests/images/version) show that the reading finds it.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calvex.h"
#include "test_paths.h"

namespace {

using testsupport::DeliverablePath;
using testsupport::FixturePath;

const char kStrings[] = "\\StringFileInfo\\040904B0\\";
const char kProductName[] = "calvex";

std::string Hex(DWORD value) {
  char text[16];
  wsprintfA(text, "0x%lx", value);
  return text;
}

std::string Dotted(DWORD most, DWORD least) {
  return std::to_string(HIWORD(most)) + "." + std::to_string(LOWORD(most)) + "." + std::to_string(HIWORD(least)) + "." +
         std::to_string(LOWORD(least));
}

// The string `name` of the resource's one translation; false where there is none.
bool QueryString(const std::vector<char>& info, const std::string& name, std::string& value) {
  void* found = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), (kStrings + name).c_str(), &found, &length) || found == nullptr) return false;
  value = static_cast<const char*>(found);
  return true;
}

// calvex.h's version as the fixed part's four parts.
std::string HeaderVersion() {
  return Dotted(MAKELONG(CALVEX_VERSION_MINOR, CALVEX_VERSION_MAJOR), MAKELONG(0, CALVEX_VERSION_PATCH));
}

void FixedFaults(const VS_FIXEDFILEINFO& fixed, DWORD fileType, std::vector<std::string>& faults) {
  const DWORD most = MAKELONG(CALVEX_VERSION_MINOR, CALVEX_VERSION_MAJOR);
  const DWORD least = MAKELONG(0, CALVEX_VERSION_PATCH);
  if (fixed.dwSignature != VS_FFI_SIGNATURE) faults.push_back("signature " + Hex(fixed.dwSignature));
  if (fixed.dwFileVersionMS != most || fixed.dwFileVersionLS != least)
    faults.push_back("file version " + Dotted(fixed.dwFileVersionMS, fixed.dwFileVersionLS) + ", not " +
                     Dotted(most, least));
  if (fixed.dwProductVersionMS != most || fixed.dwProductVersionLS != least)
    faults.push_back("product version " + Dotted(fixed.dwProductVersionMS, fixed.dwProductVersionLS) + ", not " +
                     Dotted(most, least));
  if (fixed.dwFileFlags != 0) faults.push_back("file flags " + Hex(fixed.dwFileFlags));
  if (fixed.dwFileOS != VOS_NT_WINDOWS32) faults.push_back("file OS " + Hex(fixed.dwFileOS));
  if (fixed.dwFileType != fileType) faults.push_back("file type " + Hex(fixed.dwFileType));
  if (fixed.dwFileSubtype != 0) faults.push_back("file subtype " + Hex(fixed.dwFileSubtype));
}

void TranslationFaults(const std::vector<char>& info, std::vector<std::string>& faults) {
  void* found = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &found, &length) || found == nullptr) {
    faults.push_back("no translation");
    return;
  }
  const WORD* translation = static_cast<const WORD*>(found);
  // One translation is two words, four bytes.
  if (length != 4 || translation[0] != 0x0409 || translation[1] != 0x04B0)
    faults.push_back("translations of " + std::to_string(length) + " bytes, first " + Hex(translation[0]) + " " +
                     Hex(translation[1]));
}

void StringFaults(const std::vector<char>& info, const std::string& file, std::vector<std::string>& faults) {
  const std::string stem = file.substr(0, file.rfind('.'));
  const struct {
    const char* name;
    std::string expected;
  } strings[] = {
      {"FileVersion", CALVEX_VERSION}, {"ProductVersion", CALVEX_VERSION}, {"ProductName", kProductName},
      {"InternalName", stem},          {"OriginalFilename", file},
  };
  for (const auto& string : strings) {
    std::string value;
    if (!QueryString(info, string.name, value))
      faults.push_back(std::string(string.name) + " missing");
    else if (value != string.expected)
      faults.push_back(std::string(string.name) + " \"" + value + "\", not \"" + string.expected + "\"");
  }
  std::string description;
  if (!QueryString(info, "FileDescription", description) || description.empty())
    faults.push_back("FileDescription missing or empty");
  // No licence is chosen: no company and no copyright are claimed.
  for (const char* absent : {"CompanyName", "LegalCopyright"}) {
    std::string value;
    if (QueryString(info, absent, value)) faults.push_back(std::string(absent) + " \"" + value + "\"");
  }
}

// What Windows reads of the version resource of the file at `path`, against
// calvex.h's version and the name `file`, one line per fault; empty when it
// agrees.
std::vector<std::string> VersionFaults(const std::string& path, const std::string& file, DWORD fileType) {
  std::vector<std::string> faults;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  std::vector<char> info(size);
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, info.data())) {
    faults.push_back("no version information");
    return faults;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed)
    faults.push_back("no fixed part");
  else
    FixedFaults(*fixed, fileType, faults);
  TranslationFaults(info, faults);
  StringFaults(info, file, faults);
  return faults;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

struct Case {
  const char* path;  // a deliverable's name, or a fixture's path below tests\fixtures
  bool fixture;
  const char* file;  // the file's own name
  DWORD type;
  std::vector<std::string> faults;
};

void Check(const Case& c) {
  const std::string path = c.fixture ? FixturePath(c.path) : DeliverablePath(c.path);
  const std::vector<std::string> faults = VersionFaults(path, c.file, c.type);
  EXPECT_EQ(faults, c.faults) << path << ": found" << Lines(faults) << "\nexpected" << Lines(c.faults);
}

TEST(VersionResource, EachDeliverableStatesTheHeadersVersionAndItsOwnName) {
  const Case cases[] = {
      {"calvex.dll", false, "calvex.dll", VFT_DLL, {}},
      {"arithprobe.exe", false, "arithprobe.exe", VFT_APP, {}},
      {"childgreeter.exe", false, "childgreeter.exe", VFT_APP, {}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(VersionResource, CopiesThatDisagreeAreFound) {
  const Case cases[] = {
      {"version_copies\\other_version\\calvex.dll",
       true,
       "calvex.dll",
       VFT_DLL,
       {"file version 1.1.0.0, not " + HeaderVersion(), "product version 1.1.0.0, not " + HeaderVersion(),
        "FileVersion \"1.1.0\", not \"" CALVEX_VERSION "\"", "ProductVersion \"1.1.0\", not \"" CALVEX_VERSION "\""}},
      {"version_copies\\other_name\\arithprobe.exe",
       true,
       "arithprobe.exe",
       VFT_APP,
       {"OriginalFilename \"childgreeter.exe\", not \"arithprobe.exe\""}},
      {"version_copies\\no_resource\\childgreeter.exe", true, "childgreeter.exe", VFT_APP, {"no version information"}},
      // The library read as a program: the type is the file's own.
      {"calvex.dll", false, "calvex.dll", VFT_APP, {"file type 0x2"}},
  };
  for (const Case& c : cases) Check(c);
}

}  // namespace
