#include "output.h"

#include <windows.h>

namespace probe {
namespace {

// The part of the screen buffer the program writes into; all zero when
// standard output is not a console.
struct TextArea {
  SHORT left, top, right, bottom;
};

struct OutputState {
  bool ready;
  HANDLE input;
  HANDLE output;
  TextArea area;
};

OutputState state;

void ReadTextArea() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(state.output, &info)) {
    state.area = {0, info.srWindow.Top, static_cast<SHORT>(info.dwSize.X - 1), info.srWindow.Bottom};
  } else {
    state.area = {0, 0, 0, 0};
  }
}

void SetUpOnFirstPrint() {
  state.input = GetStdHandle(STD_INPUT_HANDLE);
  state.output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(state.input, &mode)) SetConsoleMode(state.input, mode | ENABLE_PROCESSED_INPUT);
  ReadTextArea();
  state.ready = true;
}

bool GoesThroughRedirectedOutput() {
  return state.area.left == state.area.right || state.area.top == state.area.bottom;
}

// Writes until the whole line is out. A short write, even one of 0 bytes
// (a full non-waiting pipe reports success with nothing written), is
// followed by the rest from where it stopped: this waits on a stalled
// reader as a write to a waiting pipe would, and a reader that goes makes
// the write fail. Only a failed call drops the rest; a count larger than
// asked ends the line.
void WriteRedirected(const char* text, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    DWORD written = 0;
    if (!WriteFile(state.output, text + done, length - done, &written, nullptr)) return;
    if (written > length - done) return;
    done += written;
  }
}

// One line drawn into the screen buffer at the cursor.
class ConsoleLine {
 public:
  ConsoleLine() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(state.output, &info)) {
      cursor_ = info.dwCursorPosition;
      bufferSize_ = info.dwSize;
      attributes_ = info.wAttributes;
    } else {
      cursor_ = {state.area.left, state.area.top};
      bufferSize_ = {80, 25};
      attributes_ = 7;
    }
  }

  void Draw(const char* text, uint32_t length) {
    uint32_t runStart = 0;
    for (uint32_t i = 0; i < length; ++i) {
      const char c = text[i];
      if (c != '\r' && c != '\n') continue;
      DrawRun(text + runStart, i - runStart);
      runStart = i + 1;
      cursor_.X = state.area.left;
      if (c == '\n') ++cursor_.Y;
    }
    DrawRun(text + runStart, length - runStart);
    if (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) MakeRoom();
  }

  void Finish() {
    SetConsoleCursorPosition(state.output, cursor_);
    if (areaMoved_) {
      SMALL_RECT window = {state.area.left, state.area.top, state.area.right, state.area.bottom};
      SetConsoleWindowInfo(state.output, TRUE, &window);
    }
  }

 private:
  // Pieces of at most the room left on the cursor's row.
  void DrawRun(const char* run, uint32_t count) {
    while (count > 0) {
      MakeRoom();
      const int32_t room = state.area.right - cursor_.X + 1;
      if (room <= 0) {
        NextRow();
        continue;
      }
      const uint32_t piece = count < static_cast<uint32_t>(room) ? count : static_cast<uint32_t>(room);
      CHAR_INFO cells[kMaxPiece];
      const uint32_t drawn = piece < kMaxPiece ? piece : kMaxPiece;
      for (uint32_t k = 0; k < drawn; ++k) {
        cells[k].Char.AsciiChar = run[k];
        cells[k].Attributes = attributes_;
      }
      SMALL_RECT region = {cursor_.X, cursor_.Y, static_cast<SHORT>(cursor_.X + drawn - 1), cursor_.Y};
      WriteConsoleOutputA(state.output, cells, {static_cast<SHORT>(drawn), 1}, {0, 0}, &region);
      cursor_.X = static_cast<SHORT>(cursor_.X + drawn);
      run += drawn;
      count -= drawn;
      if (cursor_.X > state.area.right) NextRow();
    }
  }

  void NextRow() {
    cursor_.X = state.area.left;
    ++cursor_.Y;
  }

  // Brings the cursor's row into the text area: the area moves down while
  // the buffer has rows below it, then the buffer's contents move up.
  void MakeRoom() {
    if (cursor_.Y <= state.area.bottom) return;
    SHORT shortBy = static_cast<SHORT>(cursor_.Y - state.area.bottom);
    const SHORT rowsBelow = static_cast<SHORT>(bufferSize_.Y - 1 - state.area.bottom);
    const SHORT moveBy = rowsBelow <= 0 ? 0 : (shortBy < rowsBelow ? shortBy : rowsBelow);
    if (moveBy > 0) {
      state.area.top = static_cast<SHORT>(state.area.top + moveBy);
      state.area.bottom = static_cast<SHORT>(state.area.bottom + moveBy);
      shortBy = static_cast<SHORT>(shortBy - moveBy);
      areaMoved_ = true;
    }
    if (shortBy > 0) {
      ScrollBufferUp(shortBy);
      cursor_.Y = state.area.bottom;
    }
  }

  // One row at a time: rows 1..end move to row 0 and the last row is
  // blanked. Moving rows n..end in one call would leave rows of a buffer
  // fewer than 2n rows high stale (the fill covers only the source rows the
  // destination leaves), and some consoles refuse an empty source or a
  // destination above the buffer.
  void ScrollBufferUp(SHORT rows) {
    const SHORT times = rows < bufferSize_.Y ? rows : bufferSize_.Y;
    for (SHORT k = 0; k < times; ++k) ScrollBufferUpOneRow();
  }

  void ScrollBufferUpOneRow() {
    SMALL_RECT source = {0, 1, static_cast<SHORT>(bufferSize_.X - 1), static_cast<SHORT>(bufferSize_.Y - 1)};
    CHAR_INFO blank;
    blank.Char.AsciiChar = ' ';
    blank.Attributes = attributes_;
    ScrollConsoleScreenBufferA(state.output, &source, nullptr, {0, 0}, &blank);
  }

  static constexpr uint32_t kMaxPiece = 16;
  COORD cursor_;
  COORD bufferSize_;
  WORD attributes_;
  bool areaMoved_ = false;
};

}  // namespace

void ResetOutput() { state = OutputState{}; }

void PrintLine(const char* text, uint32_t length) {
  if (!state.ready) SetUpOnFirstPrint();
  if (GoesThroughRedirectedOutput()) {
    WriteRedirected(text, length);
    return;
  }
  ConsoleLine line;
  line.Draw(text, length);
  line.Finish();
  ReadTextArea();
}

}  // namespace probe
