// The test programs' main: GoogleTest's own, plus two outputs that the
// environment asks for:
// - CALVEX_CHECK_SUMMARY names a file: one line written there at the end,
//   the time the tests took and how many were skipped. The check kit's
//   runner shows it beside the program's result.
// - CALVEX_CASE_REPORTS names a folder: before the first test, every case
//   the program holds, whatever the filter, as NAME.cases.xml (in the shape
//   of GoogleTest's own listing), and at the end GoogleTest's report of
//   what ran, as NAME.xml (NAME: the program's file name without .exe).
//   The case coverage check (checks/case_coverage.py) reads both.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

class SummaryWriter : public ::testing::EmptyTestEventListener {
 public:
  explicit SummaryWriter(std::string path) : path_(std::move(path)) {}

  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    std::ofstream summary(path_, std::ios::trunc);
    summary << unit.elapsed_time() << " ms";
    if (unit.skipped_test_count() > 0) summary << ", " << unit.skipped_test_count() << " skipped";
    summary << "\n";
  }

 private:
  std::string path_;
};

// The variable's value, or "" when it is unset or longer than a path.
std::string EnvironmentValue(const char* name) {
  char value[MAX_PATH] = "";
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? value : "";
}

std::string ProgramName() {
  char path[MAX_PATH] = "";
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string name(path, length < sizeof path ? length : 0);
  name.erase(0, name.find_last_of("\\/") + 1);
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

// Makes the folder and those above it that are missing.
bool MakeFolder(const std::string& folder) {
  for (size_t at = folder.find_first_of("\\/", 3); at != std::string::npos; at = folder.find_first_of("\\/", at + 1))
    CreateDirectoryA(folder.substr(0, at).c_str(), nullptr);
  CreateDirectoryA(folder.c_str(), nullptr);
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string XmlAttribute(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Every registered case, the filtered-out and disabled ones included.
bool WriteCaseList(const std::string& path) {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  std::ofstream list(path, std::ios::trunc);
  list << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" << unit.total_test_count()
       << "\" name=\"AllTests\">\n";
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    list << "  <testsuite name=\"" << XmlAttribute(suite.name()) << "\" tests=\"" << suite.total_test_count()
         << "\">\n";
    for (int j = 0; j < suite.total_test_count(); ++j)
      list << "    <testcase name=\"" << XmlAttribute(suite.GetTestInfo(j)->name()) << "\" />\n";
    list << "  </testsuite>\n";
  }
  list << "</testsuites>\n";
  list.close();
  return !list.fail();
}

}  // namespace

int main(int argc, char** argv) {
  // GoogleTest takes its output file as it starts: the reports' folder is
  // read first, and a --gtest_output given to the program still wins.
  const std::string reports = EnvironmentValue("CALVEX_CASE_REPORTS");
  if (!reports.empty()) {
    const std::string base = reports + "/" + ProgramName();
    if (!MakeFolder(reports) || !WriteCaseList(base + ".cases.xml")) {
      fprintf(stderr, "cannot write the list of cases to %s.cases.xml\n", base.c_str());
      return 1;
    }
    GTEST_FLAG_SET(output, "xml:" + base + ".xml");
  }
  ::testing::InitGoogleTest(&argc, argv);
  const std::string summary = EnvironmentValue("CALVEX_CHECK_SUMMARY");
  if (!summary.empty()) ::testing::UnitTest::GetInstance()->listeners().Append(new SummaryWriter(summary));
  return RUN_ALL_TESTS();
}
