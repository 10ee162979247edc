// The test programs' main: GoogleTest's own, plus, when the check kit's
// runner names a file in CALVEX_CHECK_SUMMARY, one line written there at
// the end: the time the tests took and how many were skipped. The runner
// shows it beside the program's result.
#include <windows.h>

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

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char path[MAX_PATH] = "";
  const DWORD length = GetEnvironmentVariableA("CALVEX_CHECK_SUMMARY", path, sizeof path);
  if (length > 0 && length < sizeof path)
    ::testing::UnitTest::GetInstance()->listeners().Append(new SummaryWriter(path));
  return RUN_ALL_TESTS();
}
