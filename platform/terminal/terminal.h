// The POSIX side of the console: bytes to and from the terminal on file
// descriptors 0 and 1, the terminal's modes and size, and the signals.
//
// SIGINT, SIGTERM and SIGHUP set the break flag, SIGWINCH the resize flag;
// each also wakes a blocked key wait through a self-pipe. The console reads
// the flags at its next write or key read, so a record write is never cut
// in half. SIGPIPE and SIGXFSZ are ignored, so a write to a closed pipe
// fails with EPIPE and one past the file-size limit with EFBIG.
//
// Every other signal whose default action ends the process (SIGQUIT,
// SIGUSR1, SIGALRM, SIGSEGV, SIGABRT, ...) hands the terminal back and is
// raised again with its default action, so that whoever waits for the
// program still sees the signal. SIGBUS is the file layer's (sharedfile.h):
// it takes the faults of its mapped windows and hands any other bus error
// to FatalSignalEnd below, the same end. The stop signals (SIGTSTP, SIGTTIN,
// SIGTTOU) hand the terminal back and stop the program; when it goes on
// (SIGCONT) the raw modes are taken again and the continue flag tells the
// console to take the screen again and paint it anew.
//
// The terminal's undo lives here, in one place, and never waits: the
// shutdown (through HandTerminalBack), the fatal signals and the stop
// signals all write the same prepared leave sequence without blocking and
// put back the same saved modes.
#pragma once

#include <csignal>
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
  // Keeps stops pending while held, as HoldStops below.
  virtual void HoldStops() {}
  virtual void ReleaseStops() {}
  // Milliseconds of a monotonic clock.
  virtual std::int64_t NowMs() = 0;
};

// The terminal on standard input and standard output. Output goes through
// a non-blocking file description of its own where standard output is a
// terminal or a pipe (opened anew, so that the shell's description keeps
// its blocking mode), else through standard output itself. TERM decides
// whether a terminal shows the screen: not when it is "dumb" or unset (an
// editor's shell buffer, some logs).
class PosixTerminal final : public TerminalIo {
 public:
  int WriteSome(std::string_view bytes, std::size_t& written) override;
  WaitResult WaitWritable(int timeout_ms) override;
  ReadResult Read(std::string& bytes, int timeout_ms, std::size_t most,
                  Arrival& arrival) override;
  ReadResult AwaitInput(int timeout_ms) override;
  std::size_t QueuedInput() override;
  bool NextArrival(Arrival& arrival) override;
  void LookAtInput() override;
  bool InputIsTerminal() override;
  // The terminal's input queue, when the console has it in raw mode; the
  // terminal driver keeps it on Ctrl+C (the output must not be lost then).
  void DiscardPendingInput() override;
  bool Foreground() override;
  void Retake() override;
  void Pause(int timeout_ms) override;
  Output OutputKind() override;
  bool Size(int& columns, int& rows) override;
  // Chooses the output description, installs the signal handlers, then
  // enters raw mode if the program is in the foreground.
  void TakeOver(std::string_view leave_sequence) override;
  void HandBack(bool leave_delivered) override;
  void HoldStops() override;
  void ReleaseStops() override;
  std::int64_t NowMs() override;

 private:
  void OpenOutput();

  bool terminal_input_ = false;  // standard input is a terminal
  int out_fd_ = 1;
  // out_fd_ is a non-blocking description of our own; else writes to a
  // terminal or pipe are sent in small pieces, each only once the output
  // reports room.
  bool own_nonblocking_ = false;
  bool may_block_ = false;
};

// The set the screen's glyphs go out in, given the one the environment
// chose: the same, except where the screen is a buffer of cells that takes
// every glyph as a character of its own (then UTF-8, which it reads back).
const Charset& ScreenCharset(const Charset& chosen);

// The terminal this process runs on: standard input and output, through
// the system's own terminal class (PosixTerminal here).
TerminalIo& SystemTerminal();

// Set by SIGINT, SIGTERM and SIGHUP to the signal's number.
extern volatile std::sig_atomic_t g_break_signal;
// Set by SIGWINCH.
extern volatile std::sig_atomic_t g_resize_signal;
// Set when the program goes on after a stop (and by SIGCONT): the terminal
// showed other things in between.
extern volatile std::sig_atomic_t g_continue_signal;

bool StdoutIsTerminal();
bool StdinIsTerminal();
// The terminal's size on standard output (or input); false when unknown.
bool TerminalSize(int& columns, int& rows);

// Standard input in raw mode, keeping Ctrl+C as SIGINT: no echo, no line
// editing, bytes as they come, no other key taken by the terminal driver
// (Ctrl+\, Ctrl+V and Ctrl+S are keys; Ctrl+Z suspends), no output
// processing. The modes found the first time are kept for
// HandTerminalBack. Signals are held back while the modes change, so that
// a handler always knows whether to put them back. False when standard
// input is no terminal, the program is not in its foreground (it would be
// stopped), or the modes cannot be set. Install the handlers first.
bool EnterRawMode();

// Installs the signal handlers. `leave_sequence` (at most 63 bytes) is what
// hands the screen back to the terminal (attributes, autowrap, cursor); it
// is kept for the fatal and stop signals, and empty when output is no
// terminal. False when the self-pipe cannot be made; the handlers are
// installed then too, and a key wait wakes through the interrupted poll.
bool InstallSignalHandlers(std::string_view leave_sequence);

// Hands the terminal back for good, without waiting: the leave sequence, as
// far as the output takes it at once, unless the caller has delivered it
// already; then the modes EnterRawMode found. After it no signal touches
// the terminal any more. Safe to call more than once.
void HandTerminalBack(bool leave_delivered);

// Around the store of one record through memory (a copy, which a signal
// can cut at any byte): a signal that would end the program, sent from
// outside meanwhile, takes effect when the store is done, so that the
// record is never left half stored. Cheap enough for every record.
extern volatile std::sig_atomic_t g_in_whole_store;
extern volatile std::sig_atomic_t g_deferred_fatal;
inline void BeginWholeStore() { g_in_whole_store = 1; }
inline void EndWholeStore() {
  g_in_whole_store = 0;
  if (g_deferred_fatal != 0) [[unlikely]] {
    const int deferred = g_deferred_fatal;
    g_deferred_fatal = 0;
    std::raise(deferred);
  }
}

// The end of the program by a signal whose default action ends it, from
// that signal's handler: the terminal handed back (the prepared leave
// sequence, the saved modes), the reason line, then the signal raised again
// with its default action. A signal sent from outside during a record's
// store through memory is kept for the store's end instead, and this
// returns; the same signal again meanwhile ends the program at once (a
// fault strikes again at its instruction). The handler of the fatal signals
// here, and the file layer's for a bus error that is not a mapped window's.
// Async-signal-safe.
void FatalSignalEnd(int signal_number);

// While stops are held, a stop signal (Ctrl+Z, SIGTSTP, SIGTTIN, SIGTTOU) is
// kept pending instead of stopping the program: a stopped program would keep
// what it holds, such as a lock on the user base, until the shell resumes
// it. Releasing them stops the program at once for a signal that came in
// between. Holding does not nest; callers count.
void HoldStops();
void ReleaseStops();
// A step run by a stop signal's handler just before the program stops, for
// what must not wait for the shell even between runs (a lease on the user
// base, which would keep every other opener waiting). Async-signal-safe.
void SetBeforeStop(void (*step)());

}  // namespace platform
