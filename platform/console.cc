// The one program-wide console: the grid, the renderer that shows it on a
// terminal (or the transcript that replaces it when output is no terminal),
// the key decoder and the terminal itself.
//
// Until ConsoleStart the operations act on the grid alone and send nothing
// anywhere, so tests of the layers above can look at ConsoleScreen().

#include "platform/console.h"

#include <cerrno>
#include <charconv>
#include <string>

#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/keys.h"
#include "platform/render.h"
#include "platform/terminal.h"

namespace platform {
namespace {

// While output streams, frames are sent at most this often (about 30 a
// second); the last one always goes out before a key wait and at the end.
constexpr std::int64_t kFrameIntervalMs = 33;
// Writes between two looks at the clock while output streams.
constexpr int kWritesPerClockCheck = 16;
// The transcript is written out once it holds this much.
constexpr std::size_t kTranscriptFlushBytes = 64 * 1024;

struct Console {
  Screen screen;
  Renderer renderer;
  KeyDecoder keys;
  PosixTerminal posix;
  TerminalIo* io = &posix;

  bool started = false;    // output goes somewhere; cleared by shutdown
  bool terminal = false;   // standard output is a terminal, else transcript
  bool shut_down = false;
  // A write to standard output failed: nothing more is sent, so that the
  // runtime error and the shutdown that follow do not fail in turn.
  bool output_failed = false;
  bool input_ended = false;
  int no_wait_depth = 0;  // NoOutputWait stretches in force
  std::int64_t last_frame_ms = 0;
  int writes_since_clock = 0;
  int final_output_error = 0;  // DOS code of a failed last write
  std::string transcript;
  // The transcript's last line has text, which ended at this screen cell.
  bool line_open = false;
  int line_end_x = 0, line_end_y = 0;
};

// A plain global rather than a function-local static: it is reached on
// every write, and a local static would test its guard each time.
Console g_console;

inline Console& The() { return g_console; }

[[noreturn]] void Break();

void OutputFailed(int error) {
  Console& c = The();
  if (error == EINTR && g_break_signal) {
    // Ctrl+Break cut the write short; what the terminal shows is unknown,
    // so the last frame paints everything again.
    c.renderer.Invalidate();
    Break();
  }
  c.output_failed = true;
  RunError(DosErrorFromErrno(error), "screen output");
}

void Render() {
  Console& c = The();
  if (!c.started || !c.terminal || c.output_failed) return;
  const std::string frame = c.renderer.Frame(c.screen);
  c.last_frame_ms = MonotonicMs();
  if (frame.empty()) return;
  if (const int error = c.io->WriteAll(frame)) OutputFailed(error);
}

void FlushTranscript() {
  Console& c = The();
  if (!c.started || c.terminal || c.output_failed || c.transcript.empty()) {
    return;
  }
  const int error = c.io->WriteAll(c.transcript);
  c.transcript.clear();
  if (error) OutputFailed(error);
}

void ApplyResize() {
  Console& c = The();
  g_resize_signal = 0;
  int columns, rows;
  if (TerminalSize(columns, rows)) c.renderer.SetTerminalSize(columns, rows);
  c.renderer.Invalidate();
}

// Starts a new transcript line when text goes on somewhere else than where
// the last text ended (a move, a new window, a clear), so that texts placed
// apart on the screen do not run together in the transcript.
void BreakTranscriptLineIfMoved(Console& c) {
  if (c.line_open && (c.screen.ScreenCursorColumn() != c.line_end_x ||
                      c.screen.ScreenCursorRow() != c.line_end_y)) {
    c.transcript += '\n';
    c.line_open = false;
  }
}

// Bytes onto the grid and, without a terminal, into the transcript: each
// character as its glyph, code 10 as a newline, the other controls as
// nothing.
void Put(std::string_view text) {
  Console& c = The();
  if (!c.started || c.terminal) {
    c.screen.Write(text);
    return;
  }
  BreakTranscriptLineIfMoved(c);
  c.screen.Write(text);
  for (char ch : text) {
    const auto code = static_cast<std::uint8_t>(ch);
    switch (code) {
      case 10: c.transcript += '\n'; c.line_open = false; break;
      case 7: case 8: case 13: break;
      default: c.transcript += Cp437Glyph(code); c.line_open = true; break;
    }
  }
  c.line_end_x = c.screen.ScreenCursorColumn();
  c.line_end_y = c.screen.ScreenCursorRow();
}

void PutLineEnd() {
  Console& c = The();
  c.screen.LineEnd();
  if (c.started && !c.terminal) {
    c.transcript += '\n';
    c.line_open = false;
  }
}

// After output: a frame when the last one is old enough, or the transcript
// when it has grown large.
void Flow() {
  Console& c = The();
  if (!c.started || c.output_failed) return;
  if (c.terminal) {
    if (g_resize_signal) ApplyResize();
    // The clock is read once every few writes: a record's line takes a
    // dozen of them, and the frame rate needs no finer grain.
    if (++c.writes_since_clock < kWritesPerClockCheck) return;
    c.writes_since_clock = 0;
    if (MonotonicMs() - c.last_frame_ms >= kFrameIntervalMs) Render();
  } else if (c.transcript.size() >= kTranscriptFlushBytes) {
    FlushTranscript();
  }
}

// Before a key wait everything written so far is shown.
void ShowAll() {
  Console& c = The();
  if (!c.started) return;
  if (c.terminal) {
    if (g_resize_signal) ApplyResize();
    Render();
  } else {
    FlushTranscript();
  }
}

void Break() {
  Console& c = The();
  c.keys.DiscardAll();
  c.io->DiscardPendingInput();
  Put("^C");
  PutLineEnd();
  Halt(255);
}

// Reads only flags, so it costs nothing per write.
inline void CheckBreak() {
  if (g_break_signal) [[unlikely]] Break();
}

}  // namespace

void ConsoleStart() {
  Console& c = The();
  if (c.started || c.shut_down) return;
  c.terminal = StdoutIsTerminal();
  // Each step keeps its own undo: the saved modes are restored by the
  // shutdown and by the fatal signal handler.
  EnterRawMode();
  InstallSignalHandlers(c.terminal);
  c.started = true;
  if (c.terminal) {
    int columns, rows;
    if (TerminalSize(columns, rows)) c.renderer.SetTerminalSize(columns, rows);
    if (const int error = c.io->WriteAll(Renderer::EnterSequence())) {
      OutputFailed(error);
    }
  }
}

void ConsoleShutdown() {
  Console& c = The();
  if (c.shut_down) return;
  c.shut_down = true;
  if (c.started && !c.output_failed) {
    // The program is ending: a failure here cannot be shown any more, only
    // kept for the exit code (ConsoleFinalOutputError).
    int error = 0;
    if (c.terminal) {
      // The last frame leaves the cursor where the program left it, which
      // is where the shell goes on.
      std::string out = c.renderer.Frame(c.screen);
      out += Renderer::LeaveSequence();
      error = c.io->WriteAll(out);
    } else if (!c.transcript.empty()) {
      error = c.io->WriteAll(c.transcript);
      c.transcript.clear();
    }
    if (error != 0) c.final_output_error = DosErrorFromErrno(error);
  }
  c.started = false;
  RestoreTerminalModes();
}

int ConsoleFinalOutputError() { return The().final_output_error; }

void SetWindow(int left, int top, int right, int bottom) {
  The().screen.SetWindow(left, top, right, bottom);
}

void ClearWindow() { The().screen.ClearWindow(); }
void ClearToEndOfRow() { The().screen.ClearToEndOfRow(); }
void MoveCursor(int column, int row) { The().screen.MoveCursor(column, row); }
void SetTextColour(int colour) { The().screen.SetTextColour(colour); }
void SetBackground(int colour) { The().screen.SetBackground(colour); }

void SetCursorShape(int start_line, int end_line) {
  The().screen.SetCursorShape(start_line, end_line);
}

void Write(std::string_view text) {
  CheckBreak();
  Put(text);
  Flow();
}

void Write(std::int64_t number) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  Write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void WriteLine(std::string_view text) {
  CheckBreak();
  Put(text);
  PutLineEnd();
  Flow();
}

int ReadKey() {
  Console& c = The();
  CheckBreak();
  while (!c.keys.HasKey()) {
    ShowAll();
    // Input that has ended never brings the awaited key: like Ctrl+Break,
    // rather than a wait without end.
    if (c.input_ended) Break();
    std::string bytes;
    const auto result = c.io->Read(bytes, c.keys.MsUntilTimeout(MonotonicMs()));
    CheckBreak();
    switch (result) {
      case TerminalIo::ReadResult::kBytes:
        // Ctrl+C as a byte: input that is no terminal (or one that does
        // not turn it into SIGINT).
        if (bytes.find('\x03') != std::string::npos) Break();
        c.keys.Feed(bytes, MonotonicMs());
        break;
      case TerminalIo::ReadResult::kTimeout:
        c.keys.Tick(MonotonicMs());
        break;
      case TerminalIo::ReadResult::kSignal:
        break;  // a resize is shown at the top of the loop
      case TerminalIo::ReadResult::kEnd:
        c.keys.Flush();
        c.input_ended = true;
        break;
    }
  }
  // What the key brings is drawn in one frame: the frame interval starts
  // now, so a screen redrawn at once after a key is not sent half done.
  c.last_frame_ms = MonotonicMs();
  return c.keys.NextKey();
}

int CursorColumn() { return The().screen.CursorColumn(); }
int CursorRow() { return The().screen.CursorRow(); }

Screen& ConsoleScreen() { return The().screen; }

NoOutputWait::NoOutputWait() { ++The().no_wait_depth; }
NoOutputWait::~NoOutputWait() { --The().no_wait_depth; }

}  // namespace platform
