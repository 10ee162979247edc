// The child greeter end to end: a parent starts the real program with pipes
// as its standard handles, reads and presses its real message box, and
// reads the answer.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "message_box.h"
#include "message_pipe.h"
#include "test_paths.h"

namespace {

using harness::ChildEnd;
using harness::CloseHandleOnce;
using harness::ReadMessages;

// Observes the greeter purely from outside, through two pipes and its message box. Start makes the
// pipes, hands the child its ends and keeps the parent's in the fixture; a test then writes, waits
// for the box, checks it, presses OK, waits for the exit and reads the answer. The box serves as a
// checkpoint: while it is up the read is over and the answer not yet sent. Since the fixture holds
// one pair of pipes, a test that starts several children calls CloseAll between them.
const std::string kGreeter = testsupport::DeliverablePath("childgreeter.exe");
// The explicit length keeps the final zero byte in the string: 28 letters and spaces plus the zero
// make 29.
const std::string kAnswer("Greetings from Child Process\0", 29);

// Peeking takes nothing out of the pipe, so a check does not disturb later reads. The count starts
// at 0, which stands if the peek fails without writing it.
DWORD Available(HANDLE readEnd) {
  DWORD available = 0;
  PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr);
  return available;
}

// The box shows the first read, at most 16000 bytes, up to its first zero byte: "abc\0def" sends 7
// bytes and shows "abc".
struct ExchangeCase {
  const char* what;
  std::string message;
  std::string shown;
  // Needed for the empty message: nothing is written then, and only closing the write end lets the
  // child's read return.
  bool closeInputAfterWriting = false;
  std::string secondPiece;  // written once the box is up
};

class ChildGreeterExchange : public ::testing::Test {
 protected:
  // Also runs after a fatal assertion has left a test early, so the handles are closed then too.
  void TearDown() override { CloseAll(); }
  // May meet handles that a test or Start has closed already, and relies on CloseHandleOnce for
  // that.
  void CloseAll() {
    CloseHandleOnce(input_.read);
    CloseHandleOnce(input_.write);
    CloseHandleOnce(output_.server);
    CloseHandleOnce(output_.client);
  }

  // Starts the greeter with a pipe large enough to take the whole message
  // before the child reads; null, with the failure reported, when it could
  // not be started.
  std::unique_ptr<harness::Child> Start(const std::string& program = kGreeter) {
    // Makes both ends of the input pipe inheritable; the parent's end is taken out again below.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    output_ = harness::MakeMessagePipe("childgreeter-test");
    if (!CreatePipe(&input_.read, &input_.write, &inherit, 65536) || !output_.ok()) {
      ADD_FAILURE() << "cannot make the pipes: " << GetLastError();
      return nullptr;
    }
    // If the child inherited the write end, closing it in the parent would not end the input, and
    // the child's read would go on waiting.
    SetHandleInformation(input_.write, HANDLE_FLAG_INHERIT, 0);
    harness::ChildStart start;
    start.commandLine = harness::CommandLine(program);
    start.useStdHandles = true;
    start.stdInput = input_.read;
    start.stdOutput = output_.client;
    auto child = std::make_unique<harness::Child>(start);
    // Leaves the child as the holder of the client end, so that its exit closes that end. The read
    // end of the input stays open here, because tests count the bytes left in it.
    CloseHandleOnce(output_.client);
    if (!child->started()) {
      ADD_FAILURE() << "cannot start the greeter: " << child->error();
      return nullptr;
    }
    return child;
  }

  // A fatal assertion returns from this function only; the calling test goes on and fails later,
  // for instance when no box appears.
  void Write(const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(input_.write, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
  }

  harness::Pipe input_;
  harness::MessagePipe output_;
};

TEST_F(ChildGreeterExchange, ShowsWhatTheOneReadReturnedThenAnswersOnce) {
  const std::string full(16000, 'x');
  // The tail uses another letter, so any byte past the first 16000 would be visible in the box.
  std::string longer(16000, 'y');
  longer += std::string(500, 'z');
  const ExchangeCase cases[] = {
      {"a short text", "Hello from the parent", "Hello from the parent"},
      {"an empty message, write end closed", "", "", true},
      {"exactly 16000 bytes without a zero", full, full},
      {"more than 16000 bytes", longer, longer.substr(0, 16000)},
      {"a message in two pieces", "first piece", "first piece", false, "second piece"},
      {"a zero byte inside", std::string("abc\0def", 7), "abc"},
      {"UTF-16 Latin letters", std::string("H\0i\0", 4), "H"},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<harness::Child> child = Start();
    ASSERT_TRUE(child);
    if (!c.message.empty()) Write(c.message);
    if (c.closeInputAfterWriting) CloseHandleOnce(input_.write);

    const auto box = harness::WaitForMessageBox(child->id(), child->handle(), harness::kChildTimeoutMs);
    ASSERT_TRUE(box) << "no box";
    EXPECT_EQ(box->caption, "Vek");
    EXPECT_EQ(box->text.size(), c.shown.size());
    // Compared inside EXPECT_TRUE so that a mismatch prints at most 60 characters rather than two
    // texts of 16000.
    EXPECT_TRUE(box->text == c.shown) << "the box shows \"" << box->text.substr(0, 60) << "\"";
    EXPECT_EQ(box->buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(box->hasIcon) << "a box of type 0 shows no icon";
    EXPECT_EQ(Available(output_.server), 0u) << "answered before the box was closed";
    // The box proves that the child's read has returned, so this piece arrives too late to be
    // shown and must remain in the pipe.
    if (!c.secondPiece.empty()) Write(c.secondPiece);
    harness::PressOk(*box);

    ASSERT_TRUE(child->WaitForExit());
    const std::vector<std::string> messages = ReadMessages(output_.server);
    EXPECT_EQ(child->ExitCode(), 0u);
    // A message pipe keeps write boundaries, so an answer sent in two writes would appear as two
    // elements.
    EXPECT_EQ(messages, std::vector<std::string>{kAnswer}) << "not exactly the greeting in one write";
    // Only what the one read returned was taken; the rest is still there.
    const size_t unread = (c.message.size() > 16000 ? c.message.size() - 16000 : 0) + c.secondPiece.size();
    // A message of 16500 bytes leaves 500, and the late "second piece" leaves 12. A case that
    // closed its write end is left out of this count.
    if (input_.write != nullptr) EXPECT_EQ(Available(input_.read), unread) << "read more than once";
    // The next Start overwrites the fixture's handles, so they must be closed first.
    CloseAll();
  }
}

TEST_F(ChildGreeterExchange, WithoutStandardHandlesShowsAnEmptyBoxAndEnds) {
  harness::ChildStart start;
  start.commandLine = harness::CommandLine(kGreeter);
  // With no input to read and no output to write, the greeter must still show its box and exit
  // with 0.
  start.useStdHandles = true;  // all three null
  harness::Child child(start);
  ASSERT_TRUE(child.started()) << child.error();
  const auto box = harness::WaitForMessageBox(child.id(), child.handle(), harness::kChildTimeoutMs);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->caption, "Vek");
  EXPECT_EQ(box->text, "");
  harness::PressOk(*box);
  ASSERT_TRUE(child.WaitForExit());
  EXPECT_EQ(child.ExitCode(), 0u);
}

TEST_F(ChildGreeterExchange, EndsWhenTheParentHasStoppedReading) {
  const std::unique_ptr<harness::Child> child = Start();
  ASSERT_TRUE(child);
  Write("nobody reads the answer");
  const auto box = harness::WaitForMessageBox(child->id(), child->handle(), harness::kChildTimeoutMs);
  ASSERT_TRUE(box);
  // Closed while the box is up, so the pipe is already broken when the child comes to write its
  // answer.
  CloseHandleOnce(output_.server);
  harness::PressOk(*box);
  ASSERT_TRUE(child->WaitForExit()) << "the child hung on a write nobody reads";
  EXPECT_EQ(child->ExitCode(), 0u);
}

TEST_F(ChildGreeterExchange, WaitsInTheReadWhileTheParentWritesNothing) {
  const std::unique_ptr<harness::Child> child = Start();
  ASSERT_TRUE(child);
  // Long enough for the child to start and reach its read, even emulated.
  EXPECT_FALSE(harness::WaitForMessageBox(child->id(), child->handle(), 20000)) << "a box without a message";
  // A timeout of 0 only polls: the child must still be running.
  EXPECT_FALSE(child->WaitForExit(0)) << "the child ended without a message";
  // The child was waiting in its read: a late message is shown.
  Write("late");
  const auto box = harness::WaitForMessageBox(child->id(), child->handle(), harness::kChildTimeoutMs);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text, "late");
  harness::PressOk(*box);
  ASSERT_TRUE(child->WaitForExit());
  EXPECT_EQ(ReadMessages(output_.server), std::vector<std::string>{kAnswer});
}

// The greeter's routine and frame in a fixture that counts every run-time
// string from the start of the main routine to the end of the process and
// exits with the counts (tests/fixtures/counting_greeter.cpp).
TEST_F(ChildGreeterExchange, ReleasesEveryStringItAllocatesOnce) {
  const std::string countingGreeter = testsupport::FixturePath("counting_greeter.exe");
  const ExchangeCase cases[] = {
      {"a short text", "Hello from the parent", "Hello from the parent"},
      {"an empty message, write end closed", "", "", true},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<harness::Child> child = Start(countingGreeter);
    ASSERT_TRUE(child);
    if (!c.message.empty()) Write(c.message);
    if (c.closeInputAfterWriting) CloseHandleOnce(input_.write);
    const auto box = harness::WaitForMessageBox(child->id(), child->handle(), harness::kChildTimeoutMs);
    ASSERT_TRUE(box) << "no box";
    EXPECT_EQ(box->text, c.shown);
    harness::PressOk(*box);
    ASSERT_TRUE(child->WaitForExit());
    EXPECT_EQ(ReadMessages(output_.server), std::vector<std::string>{kAnswer});
    // The exit code packs three counts: allocations in the low byte, strings never released in the
    // next, stray releases in the upper half. For example, 0x0105 means five allocated and one of
    // them never released.
    const DWORD status = child->ExitCode();
    // Without this check, a run in which counting never took effect would pass with all counts at
    // zero.
    EXPECT_GT(status & 0xFF, 0u) << "nothing allocated: not counted";
    EXPECT_EQ((status >> 8) & 0xFF, 0u) << "strings never released, of " << (status & 0xFF) << " allocated";
    EXPECT_EQ(status >> 16, 0u) << "releases of a string that was not live";
    CloseAll();
  }
}

}  // namespace
