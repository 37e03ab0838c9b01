// The one program-wide console: the grid, the renderer that shows it on a
// terminal (or the transcript that replaces it when output is no terminal),
// the key decoder and the terminal itself.
//
// Until ConsoleStart the operations act on the grid alone and send nothing
// anywhere, so tests of the layers above can look at ConsoleScreen().

#include "platform/console/console.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "platform/files/dosfile.h"
#include "platform/files/sharedpass.h"
#include "platform/process/errorline.h"
#include "platform/process/exit.h"
#include "platform/process/signals.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/render.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/transcript.h"
#include "platform/testing/seams.h"

namespace platform {
namespace {

// While output streams, frames are sent at most this often (about 30 a
// second); the last one always goes out before a key wait and at the end.
constexpr std::int64_t kFrameIntervalMs = 33;
// Writes between two looks at the clock while output streams.
constexpr int kWritesPerClockCheck = 16;
// The transcript is written out once it holds this much.
constexpr std::size_t kTranscriptFlushBytes = std::size_t{64} * 1024;
// How long the last output may take to reach a terminal that does not read
// when the program ends by Ctrl+Break or a signal: then it is given up.
constexpr std::int64_t kBreakDeliveryMs = 700;
// How long the leave sequence alone may take after that: the end comes
// within about a second whatever the terminal does.
constexpr std::int64_t kLeaveDeliveryMs = 300;
// How often a program in the background looks whether it is back in the
// foreground, while it waits for a key.
constexpr int kBackgroundLookMs = 100;
// The most bytes taken at once while the key decoder passes them over.
constexpr std::size_t kSkipReadBytes = 4096;

// How long output may be waited for.
enum class Wait {
  kNever,          // send what goes at once, keep the rest
  kUntilSent,      // wait until everything is sent, unless Ctrl+Break
  kUntilDeadline,  // wait, but not past the deadline, whatever happens
};

struct Console {
  Screen screen;
  Renderer renderer;
  KeyDecoder keys;
  // Everything outside goes through io: standard input and output unless
  // ConsoleStart was handed another terminal.
  TerminalIo* io = &SystemTerminal();

  bool started = false;  // output goes somewhere; cleared by shutdown
  // The output is a terminal that shows the screen, else it gets the
  // transcript.
  bool terminal = false;
  // The transcript goes to a terminal (TERM=dumb or unset): a person reads
  // it as it comes, so it is sent at the frame rate too.
  bool transcript_on_tty = false;
  bool shut_down = false;
  // A write to standard output failed: nothing more is sent, so that the
  // runtime error and the shutdown that follow do not fail in turn.
  bool output_failed = false;
  bool input_ended = false;
  // Keys come from a terminal, where a key that is no keystroke of its own
  // (a paste, a burst) answers nothing that changes the base.
  bool input_is_terminal = false;
  // The terminal is the program's: in raw mode, with its screen. False
  // after a stop until the program is in the foreground again, and from a
  // start in the background until it comes to the foreground.
  bool taken = false;
  std::int64_t last_resize_ms = -kFrameIntervalMs;
  // Ctrl+Break, a signal or the end of input is ending the program: the
  // last output is only waited for a short time.
  bool breaking = false;
  int no_wait_depth = 0;  // NoOutputWait stretches in force
  std::int64_t last_frame_ms = 0;
  int writes_since_clock = 0;
  // The steps of End begun so far (End: 1 the pass, 2 the runtime error
  // line, 3 the hand-back, 4 the reason line).
  int end_steps = 0;
  // Bytes handed to the output but not yet taken by it: the rest of the
  // last frame, or transcript text. A frame is only made once the one
  // before has gone entirely, so the renderer's picture of the terminal
  // stays true.
  std::string unsent;
  std::size_t unsent_from = 0;
  Transcript transcript;
};

// A plain global rather than a function-local static: it is reached on
// every write, and a local static would test its guard each time.
Console g_console;

inline Console& TheConsole() { return g_console; }

[[noreturn]] void Break();

// The end at a break, with what ended the program: the signal that
// arrived, Ctrl+C read as a key, or the end of standard input.
Ending BreakEnding(const Console& c) {
  return {kBreakEnd,
          {},
          {{{}, std::string(BreakReason(g_break_signal, c.input_ended))}}};
}

[[noreturn]] void OutputFailed(int error) {
  Console& c = TheConsole();
  c.output_failed = true;
  End({DosErrorFromErrno(error), "screen output", {OutputFailure(error)}});
}

bool HasUnsent(const Console& c) { return c.unsent_from < c.unsent.size(); }

// Sends the bytes held back, waiting as `wait` allows. Returns 0 when they
// are all sent, or when the rest is kept because waiting is not allowed;
// EINTR when Ctrl+Break stopped a wait; ETIMEDOUT at the deadline; or the
// errno of a failed write.
int Send(Console& c, Wait wait, std::int64_t deadline_ms = 0) {
  while (HasUnsent(c)) {
    std::size_t written = 0;
    const int error = c.io->WriteSome(
        std::string_view(c.unsent).substr(c.unsent_from), written);
    c.unsent_from += written;
    if (error != 0) return error;
    if (!HasUnsent(c)) break;
    if (wait == Wait::kNever) return 0;
    int timeout_ms = -1;
    if (wait == Wait::kUntilDeadline) {
      const std::int64_t left = deadline_ms - c.io->NowMs();
      if (left <= 0) return ETIMEDOUT;
      timeout_ms = static_cast<int>(left);
    } else if (g_break_signal) {
      return EINTR;
    }
    c.io->WaitWritable(timeout_ms);
  }
  c.unsent.clear();
  c.unsent_from = 0;
  return 0;
}

// Hands bytes to the output behind those held back.
void Queue(Console& c, std::string_view bytes) {
  if (c.unsent_from > 0 && c.unsent_from == c.unsent.size()) {
    c.unsent.clear();
    c.unsent_from = 0;
  }
  c.unsent.append(bytes);
}

// Sends, and acts on what stopped the sending: Ctrl+Break ends the program,
// a failed write is a runtime error.
void SendOrFail(Console& c, Wait wait) {
  const int error = Send(c, wait);
  if (error == EINTR) Break();
  if (error != 0) OutputFailed(error);
}

// Tells the reason line, written after the terminal is handed back, where
// the screen the terminal shows ends: the cursor's row and the last row
// with anything drawn on it (a character, or a colour behind a blank).
void NoteScreenShown(const Screen& screen) {
  int last = 0;
  for (int row = kScreenRows; row >= 1 && last == 0; --row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = screen.At(column, row);
      if ((cell.ch != ' ' && cell.ch != 0) ||
          (cell.attr & 0x70) != (kStartupAttr & 0x70)) {
        last = row;
        break;
      }
    }
  }
  NoteScreenExtent(screen.ScreenCursorRow(), last);
}

void ApplyResize();

// Whether the program may use the terminal now. Once it is in the
// foreground again after a stop or a start in the background, it takes
// the terminal: the raw modes, the enter sequence and a full repaint.
bool TerminalOurs(Console& c) {
  if (c.taken) return true;
  if (!c.io->Foreground()) return false;
  c.io->Retake();
  c.taken = true;
  if (c.terminal) {
    c.unsent.assign(Renderer::EnterSequence());
    c.unsent_from = 0;
    ApplyResize();
    c.renderer.Invalidate();
    c.last_frame_ms = 0;  // the next look at the clock shows the screen
  }
  return true;
}

// The next frame, once the terminal has taken the last one; with kNever a
// terminal that is still busy with it only has the frame made later.
void Render(Wait wait) {
  Console& c = TheConsole();
  if (!c.started || !c.terminal || c.output_failed) return;
  if (!TerminalOurs(c)) return;  // the background never draws
  c.last_frame_ms = c.io->NowMs();
  SendOrFail(c, wait);
  if (HasUnsent(c)) return;
  const std::string frame = c.renderer.Frame(c.screen);
  if (frame.empty()) return;
  Queue(c, frame);
  NoteScreenShown(c.screen);
  SendOrFail(c, wait);
}

// The transcript so far to the output; kept in memory where waiting is not
// allowed and the output does not take it at once.
void FlushTranscript(Wait wait) {
  Console& c = TheConsole();
  if (!c.started || c.terminal || c.output_failed) return;
  if (c.transcript_on_tty && !TerminalOurs(c)) return;
  std::string& text = c.transcript.Text();
  if (!text.empty()) {
    Queue(c, text);
    text.clear();
  }
  SendOrFail(c, wait);
}

// How output may be waited for now: never inside a NoOutputWait stretch.
Wait StreamingWait() {
  return TheConsole().no_wait_depth > 0 ? Wait::kNever : Wait::kUntilSent;
}

// A new size is painted anew at the next frame; the same size again
// changes nothing.
void ApplyResize() {
  Console& c = TheConsole();
  g_resize_signal = 0;
  int columns, rows;
  if (c.io->Size(columns, rows)) c.renderer.SetTerminalSize(columns, rows);
}

// After a stop the terminal showed the shell: the screen is taken again
// (raw modes, autowrap off) and painted anew from the grid once the
// program is in the foreground. The rest of a frame cut off by the stop is
// dropped, as the new frame paints every cell.
void ApplyContinue() {
  Console& c = TheConsole();
  g_continue_signal = 0;
  c.taken = false;
  c.unsent.clear();
  c.unsent_from = 0;
  TerminalOurs(c);
}

// Acts on a resize or a stop and continue since the last look.
inline void ApplyTerminalSignals() {
  if (g_continue_signal) [[unlikely]]
    ApplyContinue();
  if (g_resize_signal) [[unlikely]]
    ApplyResize();
}

// Whether the operations go through the transcript.
inline bool Transcribing(const Console& c) { return c.started && !c.terminal; }

// Bytes onto the grid (and through the transcript, which keeps what they
// write over).
void Put(std::string_view text) {
  Console& c = TheConsole();
  if (Transcribing(c)) {
    c.transcript.Write(c.screen, text);
  } else {
    c.screen.Write(text);
  }
}

void PutLineEnd() {
  Console& c = TheConsole();
  if (Transcribing(c)) {
    c.transcript.LineEnd(c.screen);
  } else {
    c.screen.LineEnd();
  }
}

// After output: a frame when the last one is old enough, or the transcript
// when it has grown large. A terminal is never waited for here: the frame
// rate and the renderer's picture bound what is sent, and a terminal that
// does not keep up only misses frames. A pipe is waited for, except inside
// a NoOutputWait stretch.
// Whether the frame interval has passed since the last frame. The clock is
// read once every few writes: a record's line takes a dozen of them, and
// the frame rate needs no finer grain.
bool FrameDue(Console& c) {
  if (++c.writes_since_clock < kWritesPerClockCheck) return false;
  c.writes_since_clock = 0;
  return c.io->NowMs() - c.last_frame_ms >= kFrameIntervalMs;
}

void PaceOutput() {
  Console& c = TheConsole();
  if (!c.started || c.output_failed) return;
  if (c.terminal) {
    ApplyTerminalSignals();
    if (FrameDue(c)) {
      if (c.input_is_terminal) c.io->LookAtInput();
      Render(Wait::kNever);
    }
  } else if (c.transcript.Text().size() >= kTranscriptFlushBytes) {
    FlushTranscript(StreamingWait());
  } else if (c.transcript_on_tty && FrameDue(c)) {
    c.last_frame_ms = c.io->NowMs();
    FlushTranscript(StreamingWait());
  }
}

// How long a resize waits before it is painted, so that a flood of them
// repaints at most at the frame rate; -1 when none waits.
int ResizeHoldMs(Console& c) {
  if (!g_resize_signal) return -1;
  const std::int64_t left = c.last_resize_ms + kFrameIntervalMs - c.io->NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Before a key wait everything written so far is shown.
void ShowEverything() {
  Console& c = TheConsole();
  if (!c.started) return;
  if (c.terminal) {
    if (g_continue_signal) [[unlikely]]
      ApplyContinue();
    if (ResizeHoldMs(c) == 0) {
      c.last_resize_ms = c.io->NowMs();
      ApplyResize();
    }
    Render(Wait::kUntilSent);
  } else {
    c.transcript.Snapshot(c.screen, false);
    FlushTranscript(Wait::kUntilSent);
  }
}

void Break() {
  Console& c = TheConsole();
  c.breaking = true;
  c.keys.DiscardAll();
  // Only Ctrl+Break throws away the keys typed ahead.
  c.io->DiscardPendingInput();
  // Ctrl+Break, as a key or a signal, shows as "^C". Input that has ended
  // is no key: the screen stays as it was, and the reason line says why.
  if (g_break_signal != 0 || !c.input_ended) {
    Put("^C");
    PutLineEnd();
  }
  End(BreakEnding(c));
}

// Reads only flags, so it costs nothing per write.
inline void CheckBreak() {
  if (g_break_signal) [[unlikely]]
    Break();
}

// Sends the last output. A normal end waits for it; one by Ctrl+Break or a
// signal, or a signal that arrives during the wait, gives it up at a
// deadline, so that an output that is not read cannot hold the program.
// Returns 0, the errno of a failed write, or ETIMEDOUT when it was given up.
int SendLast(Console& c) {
  const bool hurry = c.breaking || g_break_signal;
  int error = Send(c, hurry ? Wait::kUntilDeadline : Wait::kUntilSent,
                   c.io->NowMs() + kBreakDeliveryMs);
  if (error == EINTR) {
    error = Send(c, Wait::kUntilDeadline, c.io->NowMs() + kBreakDeliveryMs);
  }
  return error;
}

// The end a last output lost with `error` gives in place of a normal one:
// given up for a signal, the signal's end; else the failed write's.
Ending LostOutput(const Console& c, int error) {
  if (error == ETIMEDOUT && g_break_signal) return BreakEnding(c);
  const int code =
      error == ETIMEDOUT ? kGeneralFailure : DosErrorFromErrno(error);
  return {code, {}, {OutputFailure(error)}};
}

// Hands the terminal back: shows the last frame, resets attributes, turns
// autowrap and the cursor back on and restores the terminal modes. Returns
// 0 when the last output went, or the errno it was lost with (ETIMEDOUT
// when it was given up). Nothing is done for a console that never started.
int ConsoleShutdown() {
  Console& c = TheConsole();
  if (c.shut_down || !c.started) return 0;
  c.shut_down = true;
  bool leave_delivered = !c.terminal;
  // Ending in the background: the terminal is the shell's, and was handed
  // back at the stop.
  if (c.terminal && !TerminalOurs(c)) {
    c.started = false;
    c.io->HandBack(true);
    return 0;
  }
  // The program is ending: a failure here cannot be shown any more, only
  // told by the exit code and the reason line.
  int error = 0;
  if (!c.output_failed) {
    if (c.terminal) {
      // A frame the terminal has not taken yet goes first, so that the last
      // one paints on what it expects. The last frame leaves the cursor
      // where the program left it, which is where the shell goes on.
      error = SendLast(c);
      if (error == 0) {
        Queue(c, c.renderer.Frame(c.screen));
        NoteScreenShown(c.screen);
      }
      Queue(c, Renderer::LeaveSequence());
      if (error == 0) error = SendLast(c);
      if (error != 0) {
        // The rest of a frame is given up; the leave sequence alone gets a
        // last chance. It begins with ESC, which ends any sequence cut off.
        c.unsent.assign(Renderer::LeaveSequence());
        c.unsent_from = 0;
        Send(c, Wait::kUntilDeadline, c.io->NowMs() + kLeaveDeliveryMs);
      }
      leave_delivered = !HasUnsent(c);
    } else {
      c.transcript.Snapshot(c.screen, true);
      Queue(c, c.transcript.Text());
      c.transcript.Text().clear();
      error = SendLast(c);
    }
  }
  c.started = false;
  // The modes, and the leave sequence where it has not gone out whole (it
  // begins with ESC, so it ends a sequence cut off).
  c.io->HandBack(leave_delivered);
  return error;
}

}  // namespace

void ConsoleStart(const Charset& charset) {
  ConsoleStart(charset, SystemTerminal());
}

void ConsoleStart(const Charset& charset, TerminalIo& terminal) {
  Console& c = TheConsole();
  if (c.started || c.shut_down) return;
  c.io = &terminal;
  const TerminalIo::Output output = c.io->OutputKind();
  const bool tty = output != TerminalIo::Output::kFile;
  c.terminal = output == TerminalIo::Output::kScreen;
  c.transcript_on_tty = output == TerminalIo::Output::kPlainTerminal;
  c.renderer.SetCharset(charset);
  c.transcript.SetCharset(charset);
  c.keys.SetCharset(charset);
  c.input_is_terminal = c.io->InputIsTerminal();
  if (c.io->KeysArePcCodes()) c.keys.TakePcCodes();
  // The terminal's output processing is off in raw mode: a transcript on it
  // ends its lines with a carriage return too.
  c.transcript.SetLineEnd(tty ? "\r\n" : "\n");
  if (!c.terminal) {
    c.screen.SetScrollHook(
        [](void* transcript, const Screen& screen) {
          static_cast<Transcript*>(transcript)->BeforeScroll(screen);
        },
        &c.transcript);
  }
  // The leave sequence is put back by the terminal at the shutdown, and by
  // the handlers of the fatal and stop signals.
  c.io->TakeOver(c.terminal ? Renderer::LeaveSequence() : std::string_view());
  // Nothing shown yet; this also settles where standard error goes.
  NoteScreenExtent(0, 0);
  c.started = true;
  // Started in the background: nothing is drawn until the foreground.
  c.taken = c.io->Foreground();
  if (c.terminal && c.taken) {
    int columns, rows;
    if (c.io->Size(columns, rows)) c.renderer.SetTerminalSize(columns, rows);
    Queue(c, Renderer::EnterSequence());
    SendOrFail(c, Wait::kUntilSent);
  }
}

void End(Ending ending) {
  Console& c = TheConsole();
  if (c.end_steps < 1) {
    c.end_steps = 1;
    AbandonPass();
  }
  if (c.end_steps < 2) {
    c.end_steps = 2;
    if (!ending.place.empty()) {
      WriteLineApart(RuntimeErrorLine(ending.code, ending.place));
    }
  }
  if (c.end_steps < 3) {
    c.end_steps = 3;
    const int error = ConsoleShutdown();
    if (error != 0 && ending.code == kNormalEnd) ending = LostOutput(c, error);
  }
  if (c.end_steps < 4) {
    c.end_steps = 4;
    if (ending.code != kNormalEnd) TellWhy(ending.code, ending.reason);
  }
  ExitProcess(ending.code);
}

void ResetConsoleForTesting() {
  std::destroy_at(&g_console);
  std::construct_at(&g_console);
}

void SetWindow(int left, int top, int right, int bottom) {
  Console& c = TheConsole();
  c.screen.SetWindow(left, top, right, bottom);
  if (Transcribing(c)) c.transcript.CursorPlaced();
}

void ClearWindow() {
  Console& c = TheConsole();
  if (Transcribing(c)) {
    c.transcript.ClearWindow(c.screen);
  } else {
    c.screen.ClearWindow();
  }
}

void ClearToEndOfRow() {
  Console& c = TheConsole();
  if (Transcribing(c)) {
    c.transcript.ClearToEndOfRow(c.screen);
  } else {
    c.screen.ClearToEndOfRow();
  }
}

void MoveCursor(int column, int row) {
  Console& c = TheConsole();
  c.screen.MoveCursor(column, row);
  if (Transcribing(c)) c.transcript.CursorPlaced();
}
void SetTextColour(int colour) { TheConsole().screen.SetTextColour(colour); }
void SetBackground(int colour) { TheConsole().screen.SetBackground(colour); }

void SetCursorShape(int start_line, int end_line) {
  TheConsole().screen.SetCursorShape(start_line, end_line);
}

void Write(std::string_view text) {
  CheckBreak();
  Put(text);
  PaceOutput();
}

void Write(std::int64_t number) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  Write(
      std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void WriteLine(std::string_view text) {
  CheckBreak();
  Put(text);
  PutLineEnd();
  PaceOutput();
}

void WriteLineApart(std::string_view text) {
  Console& c = TheConsole();
  CheckBreak();
  if (Transcribing(c)) {
    c.transcript.WriteApart(c.screen, text);
  } else {
    if (c.screen.CursorColumn() != 1) c.screen.LineEnd();
    c.screen.Write(text);
    c.screen.LineEnd();
  }
  PaceOutput();
}

namespace {

// The shorter of two waits, each -1 for none.
int ShorterWait(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

// Acts on the end of input.
void InputEnded(Console& c) {
  c.keys.Flush();
  c.input_ended = true;
}

// Waits for the next key. From a terminal it reads only the bytes the
// decoder needs: one at a time, or larger pieces of what it passes over;
// once it holds a key and only waits to see whether more comes, it looks
// without reading. Every byte goes to the decoder with the time it came
// by and the quiet seen before it, however late it is read.
KeyDecoder::Key NextKey() {
  Console& c = TheConsole();
  CheckBreak();
  while (!c.keys.HasKey()) {
    ShowEverything();
    // Input that has ended never brings the awaited key: like Ctrl+Break,
    // rather than a wait without end.
    if (c.input_ended) Break();
    if (!TerminalOurs(c)) {
      c.io->Pause(kBackgroundLookMs);  // a key wait in the background waits
      CheckBreak();
      continue;
    }
    if (c.keys.AwaitsSilenceOnly()) {
      Arrival next;
      if (c.io->NextArrival(next)) {
        c.keys.InputWaiting(next.quiet_ms);
        continue;
      }
      c.keys.Tick(next.quiet_ms);
      if (!c.keys.AwaitsSilenceOnly()) continue;
      const int timeout =
          ShorterWait(c.keys.MsUntilTimeout(c.io->NowMs()), ResizeHoldMs(c));
      const TerminalIo::ReadResult result = c.io->AwaitInput(timeout);
      CheckBreak();
      if (result == TerminalIo::ReadResult::kEnd) InputEnded(c);
      continue;
    }
    const int timeout =
        ShorterWait(c.keys.MsUntilTimeout(c.io->NowMs()), ResizeHoldMs(c));
    // Input that is no terminal leaves nothing for a shell, and a Ctrl+C
    // in it must be seen behind the keys before it: it is read in pieces.
    std::string bytes;
    const std::size_t most =
        !c.input_is_terminal ? kSkipReadBytes
        : c.keys.Skipping()
            ? std::min(std::max<std::size_t>(c.io->QueuedInput(), 1),
                       kSkipReadBytes)
            : 1;
    Arrival arrival;
    const auto result = c.io->Read(bytes, timeout, most, arrival);
    CheckBreak();
    switch (result) {
      case TerminalIo::ReadResult::kBytes:
        // Ctrl+C as a byte: input that is no terminal (or one that does
        // not turn it into SIGINT).
        if (bytes.find('\x03') != std::string::npos) Break();
        c.keys.Tick(arrival.quiet_ms);
        c.keys.Feed(bytes, arrival.by_ms);
        break;
      case TerminalIo::ReadResult::kTimeout:
        c.keys.Tick(arrival.quiet_ms);
        break;
      case TerminalIo::ReadResult::kSignal:
        break;  // a resize is shown at the top of the loop
      case TerminalIo::ReadResult::kEnd: InputEnded(c); break;
    }
  }
  // What the key brings is drawn in one frame: the frame interval starts
  // now, so a screen redrawn at once after a key is not sent half done.
  c.last_frame_ms = c.io->NowMs();
  return c.keys.NextKey();
}

}  // namespace

int ReadKey() { return NextKey().code; }

KeyPress ReadKeyPress() {
  const KeyDecoder::Key key = NextKey();
  return {key.code, key.typed || !TheConsole().input_is_terminal, key.second};
}

int CursorColumn() { return TheConsole().screen.CursorColumn(); }
int CursorRow() { return TheConsole().screen.CursorRow(); }

Screen& ConsoleScreen() { return TheConsole().screen; }

NoOutputWait::NoOutputWait() {
  Console& c = TheConsole();
  if (c.no_wait_depth++ == 0) c.io->HoldStops();
}

NoOutputWait::~NoOutputWait() {
  Console& c = TheConsole();
  if (--c.no_wait_depth > 0) return;
  c.io->ReleaseStops();
  // The transcript held back while waiting was not allowed goes now, when
  // it has grown large; a terminal only ever misses frames.
  if (c.started && !c.terminal &&
      c.transcript.Text().size() + (c.unsent.size() - c.unsent_from) >=
          kTranscriptFlushBytes) {
    FlushTranscript(Wait::kUntilSent);
  }
}

std::string RuntimeErrorLine(int code, std::string_view place) {
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03d", code & 255);
  std::string line = "Runtime error ";
  line += digits;
  line += " at ";
  line += place;
  line += '.';
  return line;
}

}  // namespace platform
