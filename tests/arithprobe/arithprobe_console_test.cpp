// The probe drawing into a real console: this test program makes a console
// of known size, window, cursor and attributes, runs the probe on it and
// reads the screen buffer back.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "test_paths.h"

namespace {

const std::string kProbe = testsupport::DeliverablePath("arithprobe.exe");
constexpr WORD kAttributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_BLUE;  // 0x1E
constexpr WORD kBackdropAttributes = 0x07;
constexpr SHORT kWidth = 80;

struct ConsoleSetup {
  const char* what;
  SHORT bufferRows;
  SHORT windowTop, windowBottom;
  COORD cursor;
};

struct Expected {
  SHORT line1Row, line1Column, line2Row;
  COORD cursor;
  SHORT windowTop, windowBottom;
  // Where the backdrop's row 2 ended up: it moves only when the buffer
  // scrolls.
  SHORT backdropRow2At;
};

class ArithprobeConsole : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The test starts with pipes from the test runner; it needs a console
    // of its own to hand to the probe.
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
  }

  void SetUp() override {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    output_ = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
    input_ = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(output_, INVALID_HANDLE_VALUE);
    ASSERT_NE(input_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    CloseHandle(output_);
    CloseHandle(input_);
  }

  // A buffer of `rows` rows whose every row starts with its own number
  // ("row 7"), in the backdrop attributes, then the window, cursor and
  // current attributes of the setup.
  void Prepare(const ConsoleSetup& setup) {
    Shape(kWidth, setup.bufferRows, setup.windowTop, setup.windowBottom, setup.cursor, setup.what);
    if (HasFatalFailure()) return;
    DWORD done = 0;
    for (SHORT row = 0; row < setup.bufferRows; ++row) {
      const std::string label = "row " + std::to_string(row);
      WriteConsoleOutputCharacterA(output_, label.data(), static_cast<DWORD>(label.size()), {60, row}, &done);
    }
  }

  // A buffer of the given size, blank in the backdrop attributes, with the
  // window, cursor and current attributes given; processed input off.
  void Shape(SHORT width, SHORT rows, SHORT windowTop, SHORT windowBottom, COORD cursor, const char* what) {
    // Shrink the window first so that any buffer size is accepted.
    SMALL_RECT tiny = {0, 0, 0, 0};
    SetConsoleWindowInfo(output_, TRUE, &tiny);
    ASSERT_TRUE(SetConsoleScreenBufferSize(output_, {width, rows})) << what << ": " << GetLastError();
    DWORD done = 0;
    FillConsoleOutputCharacterA(output_, ' ', width * rows, {0, 0}, &done);
    FillConsoleOutputAttribute(output_, kBackdropAttributes, width * rows, {0, 0}, &done);
    SMALL_RECT window = {0, windowTop, static_cast<SHORT>(width - 1), windowBottom};
    ASSERT_TRUE(SetConsoleWindowInfo(output_, TRUE, &window)) << what << ": " << GetLastError();
    ASSERT_TRUE(SetConsoleCursorPosition(output_, cursor)) << what;
    ASSERT_TRUE(SetConsoleTextAttribute(output_, kAttributes));
    DWORD mode = 0;
    GetConsoleMode(input_, &mode);
    SetConsoleMode(input_, mode & ~ENABLE_PROCESSED_INPUT);
    ASSERT_TRUE(SetConsoleMode(output_, ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT));
  }

  void RunProbe(const char* what) {
    harness::ChildStart start;
    start.commandLine = harness::CommandLine(kProbe);
    start.useStdHandles = true;
    start.stdInput = input_;
    start.stdOutput = output_;
    start.stdError = output_;
    harness::Child child(start);
    ASSERT_TRUE(child.started()) << what << ": " << child.error();
    ASSERT_TRUE(child.WaitForExit()) << what;
    EXPECT_EQ(child.ExitCode(), 0u) << what;
  }

  std::string Text(SHORT row, SHORT column, DWORD length) {
    std::string text(length, '\0');
    DWORD got = 0;
    ReadConsoleOutputCharacterA(output_, text.data(), length, {column, row}, &got);
    text.resize(got);
    return text;
  }

  WORD Attribute(SHORT row, SHORT column) {
    WORD attribute = 0;
    DWORD got = 0;
    ReadConsoleOutputAttribute(output_, &attribute, 1, {column, row}, &got);
    return attribute;
  }

  SHORT RowHolding(const std::string& label, SHORT rows) {
    for (SHORT row = 0; row < rows; ++row)
      if (Text(row, 60, static_cast<DWORD>(label.size())) == label && Text(row, 60 + label.size(), 1) == " ")
        return row;
    return -1;
  }

  HANDLE output_ = nullptr;
  HANDLE input_ = nullptr;
};

TEST_F(ArithprobeConsole, DrawsBothLinesAtTheCursorInTheCurrentAttributes) {
  struct Case {
    ConsoleSetup setup;
    Expected expected;
  };
  const Case cases[] = {
      {{"cursor at column 0 of an empty row", 150, 0, 24, {0, 3}}, {3, 0, 4, {0, 5}, 0, 24, 2}},
      {{"cursor at column 5", 150, 0, 24, {5, 3}}, {3, 5, 4, {0, 5}, 0, 24, 2}},
      {{"cursor on the window's bottom row, buffer rows below", 150, 0, 24, {0, 24}}, {24, 0, 25, {0, 26}, 2, 26, 2}},
      {{"window at the end of the buffer", 30, 5, 29, {0, 29}}, {27, 0, 28, {0, 29}, 5, 29, 0}},
  };
  for (const Case& c : cases) {
    const ConsoleSetup& s = c.setup;
    const Expected& e = c.expected;
    Prepare(s);
    if (HasFatalFailure()) return;
    RunProbe(s.what);

    EXPECT_EQ(Text(e.line1Row, e.line1Column, 3), " 1 ") << s.what;
    EXPECT_EQ(Text(e.line2Row, 0, 4), " 12 ") << s.what;
    for (SHORT k = 0; k < 2; ++k) EXPECT_EQ(Attribute(e.line1Row, e.line1Column + k), kAttributes) << s.what;
    for (SHORT k = 0; k < 3; ++k) EXPECT_EQ(Attribute(e.line2Row, k), kAttributes) << s.what;
    // Past the text the cell keeps what it had: the backdrop, or, in a row
    // the first scroll freed, the current attributes.
    const WORD pastText = e.backdropRow2At == 2 ? kBackdropAttributes : kAttributes;
    EXPECT_EQ(Attribute(e.line2Row, 3), pastText) << s.what << ": drew past the text";
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(output_, &info));
    EXPECT_EQ(info.dwCursorPosition.X, e.cursor.X) << s.what;
    EXPECT_EQ(info.dwCursorPosition.Y, e.cursor.Y) << s.what;
    EXPECT_EQ(info.srWindow.Top, e.windowTop) << s.what;
    EXPECT_EQ(info.srWindow.Bottom, e.windowBottom) << s.what;
    EXPECT_EQ(RowHolding("row 2", s.bufferRows), e.backdropRow2At) << s.what;
    if (e.backdropRow2At != 2) {
      // The buffer scrolled by two rows: the freed bottom row is blank in
      // the current attributes.
      const SHORT last = s.bufferRows - 1;
      EXPECT_EQ(Text(last, 0, kWidth), std::string(kWidth, ' ')) << s.what;
      EXPECT_EQ(Attribute(last, 0), kAttributes) << s.what;
      EXPECT_EQ(Attribute(last, kWidth - 1), kAttributes) << s.what;
    }
    DWORD mode = 0;
    GetConsoleMode(input_, &mode);
    EXPECT_TRUE(mode & ENABLE_PROCESSED_INPUT) << s.what << ": processed input not switched on";
  }
}

// Narrow and short buffers: a run that meets the right column goes on at
// the left column of the next row, and the rows the buffer's contents move
// up by are freed however few rows it has. Every row starts filled with its
// own letter ('a' for row 0) in the backdrop attributes; the expected rows
// give each cell's character and, below, its attributes ('#' the current
// ones, '.' the backdrop's).
TEST_F(ArithprobeConsole, WrapsAtTheRightColumnAndScrollsSmallBuffers) {
  struct Case {
    const char* what;
    SHORT width, rows, windowTop, windowBottom;
    COORD cursor;
    std::vector<std::string> text, attributes;
    COORD finalCursor;
    SHORT finalWindowTop, finalWindowBottom;
  };
  const std::string wideBlank(80, ' '), wideCurrent(80, '#');
  // A case a row group, its screens' lines one under another (not reflowed).
  // clang-format off
  const Case cases[] = {
      {"cursor at the last column", 6, 5, 0, 4, {5, 1},
       {"aaaaaa", "bbbbb ", "1ccccc", " 12ddd", "eeeeee"},
       {"......", ".....#", "#.....", "###...", "......"}, {0, 4}, 0, 4},
      {"cursor at the second-to-last column", 6, 5, 0, 4, {4, 1},
       {"aaaaaa", "bbbb 1", "cccccc", " 12ddd", "eeeeee"},
       {"......", "....##", "......", "###...", "......"}, {0, 4}, 0, 4},
      {"two columns, the window moving down for the second piece", 2, 6, 0, 2, {0, 0},
       {" 1", "bb", " 1", "2d", "ee", "ff"},
       {"##", "..", "##", "#.", "..", ".."}, {0, 4}, 2, 4},
      {"three columns, cursor at column 2", 3, 6, 0, 5, {2, 0},
       {"aa ", "1bb", " 12", "ddd", "eee", "fff"},
       {"..#", "#..", "###", "...", "...", "..."}, {0, 4}, 0, 5},
      {"3 x 2, cursor at the start of the last row", 3, 2, 0, 1, {0, 1},
       {"   ", "   "},
       {"###", "###"}, {0, 1}, 0, 1},
      {"3 x 3, cursor at the start of the last row", 3, 3, 0, 2, {0, 2},
       {" 12", "   ", "   "},
       {"###", "###", "###"}, {0, 2}, 0, 2},
      {"80 x 3, cursor at column 78 of the last row", 80, 3, 0, 2, {78, 2},
       {wideBlank, " 12" + std::string(77, ' '), wideBlank},
       {wideCurrent, wideCurrent, wideCurrent}, {0, 2}, 0, 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    Shape(c.width, c.rows, c.windowTop, c.windowBottom, c.cursor, c.what);
    if (HasFatalFailure()) return;
    for (SHORT row = 0; row < c.rows; ++row) {
      DWORD done = 0;
      FillConsoleOutputCharacterA(output_, static_cast<char>('a' + row), c.width, {0, row}, &done);
    }
    RunProbe(c.what);

    for (SHORT row = 0; row < c.rows; ++row) {
      EXPECT_EQ(Text(row, 0, c.width), c.text[row]) << c.what << ", row " << row;
      std::string attributes;
      for (SHORT column = 0; column < c.width; ++column) {
        const WORD attribute = Attribute(row, column);
        attributes += attribute == kAttributes ? '#' : attribute == kBackdropAttributes ? '.' : '?';
      }
      EXPECT_EQ(attributes, c.attributes[row]) << c.what << ", row " << row;
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(output_, &info));
    EXPECT_EQ(info.dwCursorPosition.X, c.finalCursor.X) << c.what;
    EXPECT_EQ(info.dwCursorPosition.Y, c.finalCursor.Y) << c.what;
    EXPECT_EQ(info.srWindow.Top, c.finalWindowTop) << c.what;
    EXPECT_EQ(info.srWindow.Bottom, c.finalWindowBottom) << c.what;
  }
}

TEST_F(ArithprobeConsole, AOneRowWindowGoesThroughTheRedirectedPath) {
  const ConsoleSetup setup = {"one-row window", 150, 10, 10, {0, 10}};
  Prepare(setup);
  if (HasFatalFailure()) return;
  // With the console's output processing off, text written with WriteFile
  // keeps its CR and LF as characters in the cells, while the drawing path
  // turns them into cursor moves: the two paths leave different rows.
  ASSERT_TRUE(SetConsoleMode(output_, ENABLE_WRAP_AT_EOL_OUTPUT));
  RunProbe(setup.what);
  EXPECT_EQ(Text(10, 0, 10), " 1\r\n 12\r\n ") << "the lines did not go through WriteFile";
  EXPECT_EQ(Text(11, 0, 4), "    ");
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(output_, &info));
  EXPECT_EQ(info.dwCursorPosition.Y, 10);
  EXPECT_EQ(info.dwCursorPosition.X, 9);
}

}  // namespace
