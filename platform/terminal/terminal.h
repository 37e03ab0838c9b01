// The terminal the console draws on and reads keys from: the narrow seam
// the console talks through (`TerminalIo`), the system's terminal behind it
// (terminal_posix.cc, terminal_win32.cc), and the few questions about
// standard input and output both systems answer. What a signal does to the
// terminal is registered with the signals' owner (process/signals.h): the
// terminal's undo lives here, in one place, and never waits: the shutdown
// (through HandTerminalBack), the fatal signals and the stop signals all
// write the same prepared leave sequence without blocking and put back the
// same saved modes. POSIX's own declarations are in terminal_posix.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal/arrivals.h"
#include "platform/terminal/charset.h"

namespace platform {

// Everything the console takes from the world outside: bytes out, bytes in
// with a timeout, what the output is and its size, taking the terminal over
// and handing it back, the stops and the clock. Narrow, so that a test can
// stand in (ConsoleStart in console.h takes one). The signals still reach
// the console through the flags below.
//
// Output never waits on its own: WriteSome sends what the other side takes
// at once, and the caller decides whether to wait (WaitWritable) or to keep
// the rest for later.
class TerminalIo {
 public:
  enum class ReadResult {
    kBytes,    // bytes were appended
    kTimeout,  // the time ran out with no byte
    kSignal,   // a signal arrived; look at the flags
    kEnd,      // no more input will come (end of file, hang-up, error)
  };
  enum class WaitResult {
    kReady,    // the output takes bytes again (or has failed: write to see)
    kTimeout,  // the time ran out
    kSignal,   // a signal arrived; look at the flags
  };
  // What the output is: a file or pipe, a terminal that takes no cursor
  // moves or colours, or one that shows the screen.
  enum class Output {
    kFile,
    kPlainTerminal,
    kScreen,
  };

  virtual ~TerminalIo() = default;
  // Sends as much of `bytes` as the output takes without waiting and sets
  // `written` to the number sent (possibly 0). Returns 0 or the errno of a
  // failure.
  virtual int WriteSome(std::string_view bytes, std::size_t& written) = 0;
  // Waits at most timeout_ms (negative: without limit) until the output
  // takes bytes again.
  virtual WaitResult WaitWritable(int timeout_ms) = 0;
  // Waits at most timeout_ms (negative: without limit) for input and
  // appends what came to `bytes`, at most `most` bytes, all of one run
  // that came together: what the program does not need stays in the input,
  // for the shell after it. `arrival` tells when the bytes came (kBytes),
  // or until when the input was seen quiet (kTimeout).
  virtual ReadResult Read(std::string& bytes, int timeout_ms, std::size_t most,
                          Arrival& arrival) = 0;
  // Waits at most timeout_ms for input without reading it: kBytes when
  // there is some.
  virtual ReadResult AwaitInput(int timeout_ms) = 0;
  // The number of bytes of input that wait to be read (0 when unknown).
  virtual std::size_t QueuedInput() { return 0; }
  // Looks at the input now: true, with when the next byte to be read came,
  // when one waits; false, with until when the input was seen quiet, when
  // none does. A terminal knows when its bytes came however late they are
  // read (arrivals.h); other input only when they are looked at.
  virtual bool NextArrival(Arrival& arrival) {
    arrival.by_ms = arrival.quiet_ms = NowMs();
    return QueuedInput() > 0;
  }
  // A look at the input while output streams, where nothing else watches
  // it, so that keys typed meanwhile keep the times they came by.
  virtual void LookAtInput() {}
  // Whether the input is a terminal, where keys are typed one by one;
  // else every key read counts as typed.
  virtual bool InputIsTerminal() { return true; }
  // Whether the input gives the PC's key codes themselves rather than the
  // bytes a terminal sends (KeyDecoder::TakePcCodes).
  virtual bool KeysArePcCodes() { return false; }
  // Throws away the keys typed but not yet read.
  virtual void DiscardPendingInput() {}
  // Whether the program may use the terminal now: it is in the terminal's
  // foreground, or the terminal has no say over it. A program in the
  // background draws nothing and changes no mode.
  virtual bool Foreground() { return true; }
  // Takes the terminal's raw modes again once in the foreground, after a
  // stop or a start in the background.
  virtual void Retake() {}
  // Waits at most timeout_ms for a signal, touching neither input nor
  // output (the wait of a program in the background).
  virtual void Pause(int timeout_ms) = 0;

  virtual Output OutputKind() = 0;
  // The terminal's size; false when unknown.
  virtual bool Size(int& columns, int& rows) = 0;
  // Takes the terminal over, once, before the first byte is sent.
  // `leave_sequence` hands the screen back when the program ends in a way
  // that never reaches HandBack (a fatal signal) or stops; empty when the
  // output shows no screen.
  virtual void TakeOver(std::string_view leave_sequence) = 0;
  // Hands the terminal back for good, sending the leave sequence unless the
  // caller has delivered it already. Safe to call more than once.
  virtual void HandBack(bool leave_delivered) = 0;
  // Keeps stops pending while held (process/signals.h: HoldStops).
  virtual void HoldStops() {}
  virtual void ReleaseStops() {}
  // Milliseconds of a monotonic clock.
  virtual std::int64_t NowMs() = 0;
};

// The set the screen's glyphs go out in, given the one the environment
// chose: the same, except where the screen is a buffer of cells that takes
// every glyph as a character of its own (then UTF-8, which it reads back).
const Charset& ScreenCharset(const Charset& chosen);

// The terminal this process runs on: standard input and output, through
// the system's own terminal class (PosixTerminal on POSIX).
TerminalIo& SystemTerminal();

bool StdoutIsTerminal();
bool StdinIsTerminal();
// The terminal's size on standard output (or input); false when unknown.
bool TerminalSize(int& columns, int& rows);

// Hands the terminal back for good, without waiting: the leave sequence, as
// far as the output takes it at once, unless the caller has delivered it
// already; then the modes EnterRawMode found. After it no signal touches
// the terminal any more. Safe to call more than once.
void HandTerminalBack(bool leave_delivered);

}  // namespace platform
