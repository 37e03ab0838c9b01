#include "platform/terminal/terminal_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "platform/base/clock.h"
#include "platform/process/errorline.h"
#include "platform/process/keywait.h"
#include "platform/process/signals.h"
#include "platform/process/signals_posix.h"
#include "platform/terminal/inputwatch.h"

namespace platform {

namespace {

// State the signal handlers read; written before they are installed.
termios g_saved_modes;  // as the terminal was before EnterRawMode
termios g_raw_modes;    // as EnterRawMode set it
// Raw mode is set and not yet handed back for good.
volatile std::sig_atomic_t g_modes_held = 0;
// g_saved_modes and g_raw_modes hold the modes found and the raw ones.
volatile std::sig_atomic_t g_modes_saved = 0;
// The bytes that hand the screen back; empty when output is no terminal.
char g_leave[64];
volatile std::sig_atomic_t g_leave_size = 0;
// Where the output goes, and whether a write there never waits.
volatile std::sig_atomic_t g_out_fd = STDOUT_FILENO;
volatile std::sig_atomic_t g_out_nonblocking = 0;

// Whether this process may set the terminal's modes: it is in the
// terminal's foreground, or the terminal has no say (not our controlling
// terminal). A background process would be stopped by SIGTTOU instead,
// and the shell has the terminal then.
bool InForeground() {
  const pid_t group = tcgetpgrp(STDIN_FILENO);
  return group < 0 || group == getpgrp();
}

// The leave sequence, as far as the output takes it at once. A description
// that may block is only written to when it reports room; the sequence is
// short enough to go whole then. Async-signal-safe.
void WriteLeave() {
  const int size = g_leave_size;
  if (size == 0) return;
  if (!g_out_nonblocking) {
    pollfd out = {g_out_fd, POLLOUT, 0};
    if (poll(&out, 1, 0) <= 0 || (out.revents & POLLOUT) == 0) return;
  }
  [[maybe_unused]] ssize_t n =
      write(g_out_fd, g_leave, static_cast<size_t>(size));
}

// The terminal as the program found it, for a stop or the end. Never
// waits; async-signal-safe.
void UndoTerminal() {
  if (!InForeground()) return;  // the shell has the terminal; keep off it
  WriteLeave();
  if (g_modes_held) {
    inputwatch::ModesChanged(false);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
  }
}

// The terminal's undo as the signals' owner runs it: for a stop, or for
// good at an end by a signal, after which nothing touches it.
void UndoForSignal(bool for_good) {
  UndoTerminal();
  if (for_good) {
    g_modes_held = 0;
    g_leave_size = 0;
  }
}

// The raw modes again, in the foreground only (a background process would
// be stopped for it). Async-signal-safe.
void RetakeModes() {
  if (g_modes_saved && InForeground()) {
    if (tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_modes) == 0) {
      inputwatch::ModesChanged(true);
    }
    g_modes_held = 1;
  }
}

// After a stop, as the signals' owner goes on: the modes again where they
// were held.
void RetakeAfterStop() {
  if (g_modes_held) RetakeModes();
}

}  // namespace

void PosixTerminal::OpenOutput() {
  out_fd_ = STDOUT_FILENO;
  own_nonblocking_ = false;
  may_block_ = false;
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) != 0) return;
  const bool stream = isatty(STDOUT_FILENO) == 1 || S_ISFIFO(info.st_mode) ||
                      S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode);
  if (!stream) return;  // a regular file never keeps a write waiting
  // Opening the terminal or pipe again gives a description of our own, whose
  // non-blocking mode no other process sees. A file, whose offset and
  // append mode live in the shared description, is never opened again.
  if (isatty(STDOUT_FILENO) == 1 || S_ISFIFO(info.st_mode)) {
    const int fd =
        open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    struct stat opened;
    if (fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == info.st_dev &&
        opened.st_ino == info.st_ino && opened.st_rdev == info.st_rdev) {
      out_fd_ = fd;
      own_nonblocking_ = true;
      g_out_fd = fd;
      g_out_nonblocking = 1;
      return;
    }
    if (fd >= 0) close(fd);
  }
  // Standard output as it is (a socket, or a terminal we may not open
  // again): its mode belongs to others, so it is left alone.
  may_block_ = (fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) == 0;
}

int PosixTerminal::WriteSome(std::string_view bytes, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    std::size_t count = bytes.size() - written;
    if (may_block_) {
      // A blocking description: write only what the output has room for,
      // as far as it tells. A piece no larger than a pipe's atomic size goes
      // at once once poll reports room.
      pollfd out = {out_fd_, POLLOUT, 0};
      if (poll(&out, 1, 0) <= 0 || (out.revents & POLLOUT) == 0) {
        if (out.revents & (POLLERR | POLLHUP)) break;  // the write reports it
        return 0;
      }
      count = std::min<std::size_t>(count, 512);
    }
    const ssize_t n = write(out_fd_, bytes.data() + written, count);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return EIO;
    if (errno == EINTR) {
      if (g_break_signal) return 0;  // the caller looks at the flag
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return errno;
  }
  return 0;
}

TerminalIo::WaitResult PosixTerminal::WaitWritable(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLOUT, 0}, {SignalWakeFd(), POLLIN, 0}};
  const nfds_t count = SignalWakeFd() >= 0 ? 2 : 1;
  const int ready = poll(fds, count, timeout_ms < 0 ? -1 : timeout_ms);
  if (ready < 0)
    return errno == EINTR ? WaitResult::kSignal : WaitResult::kReady;
  if (ready == 0) return WaitResult::kTimeout;
  if (count == 2 && fds[1].revents != 0) {
    DrainSignalWakes();
    return WaitResult::kSignal;
  }
  return WaitResult::kReady;
}

void PosixTerminal::DiscardPendingInput() {
  // In the background the keys are the shell's.
  if (g_modes_held && InForeground()) tcflush(STDIN_FILENO, TCIFLUSH);
}

bool PosixTerminal::Foreground() { return InForeground(); }

void PosixTerminal::Retake() {
  if (g_modes_held || g_modes_saved) {
    RetakeModes();
  } else {
    EnterRawMode();
  }
}

void PosixTerminal::Pause(int timeout_ms) {
  pollfd wake = {SignalWakeFd(), POLLIN, 0};
  if (poll(&wake, SignalWakeFd() >= 0 ? 1 : 0, timeout_ms) > 0) {
    DrainSignalWakes();
  }
}

std::size_t PosixTerminal::QueuedInput() {
  int count = 0;
  if (ioctl(STDIN_FILENO, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

bool PosixTerminal::InputIsTerminal() { return StdinIsTerminal(); }

namespace {

// Waits at most timeout_ms (negative: without limit) for standard input or
// a signal's wake-up. kBytes when the input has something to tell, with
// its poll events in `events`.
TerminalIo::ReadResult WaitForInput(int timeout_ms, short& events) {
  using ReadResult = TerminalIo::ReadResult;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
  const nfds_t count = SignalWakeFd() >= 0 ? 2 : 1;
  const int ready = poll(fds, count, timeout_ms < 0 ? -1 : timeout_ms);
  if (ready < 0) return errno == EINTR ? ReadResult::kSignal : ReadResult::kEnd;
  if (ready == 0) return ReadResult::kTimeout;
  if (count == 2 && fds[1].revents != 0) {
    DrainSignalWakes();
    return ReadResult::kSignal;
  }
  if (fds[0].revents & POLLNVAL) return ReadResult::kEnd;
  events = fds[0].revents;
  return ReadResult::kBytes;
}

}  // namespace

TerminalIo::ReadResult PosixTerminal::AwaitInput(int timeout_ms) {
  short events = 0;
  return WaitForInput(timeout_ms, events);
}

namespace {

// One read of standard input into the bytes, for TakeInput.
struct ReadInto {
  std::string* bytes;
  int error = 0;
};

long ReadStandardInput(void* context, std::size_t count) {
  auto& into = *static_cast<ReadInto*>(context);
  char buffer[4096];
  const ssize_t n = read(STDIN_FILENO, buffer, std::min(count, sizeof buffer));
  if (n > 0) into.bytes->append(buffer, static_cast<std::size_t>(n));
  if (n < 0) into.error = errno;
  return n;
}

}  // namespace

TerminalIo::ReadResult PosixTerminal::Read(std::string& bytes, int timeout_ms,
                                           std::size_t most, Arrival& arrival) {
  short events = 0;
  if (timeout_ms < 0) NoteKeyWait(true);
  const ReadResult waited = WaitForInput(timeout_ms, events);
  if (timeout_ms < 0) NoteKeyWait(false);
  if (waited == ReadResult::kTimeout && terminal_input_) {
    // The look at the end of the wait tells until when it was quiet, or
    // finds what came at its last moment.
    if (!NextInputArrival(arrival)) return waited;
    events = POLLIN;
  } else if (waited != ReadResult::kBytes) {
    return waited;
  }
  if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) return ReadResult::kTimeout;
  // After a hang-up with no data left, read gives 0 or an error: the end.
  ReadInto into{&bytes};
  long n;
  if (terminal_input_) {
    n = TakeInput(most, arrival, ReadStandardInput, &into);
  } else {
    n = ReadStandardInput(&into, std::max<std::size_t>(most, 1));
    arrival.by_ms = arrival.quiet_ms = MonotonicMs();
  }
  if (n > 0) return ReadResult::kBytes;
  if (n < 0 && into.error == EINTR) return ReadResult::kSignal;
  if (n < 0 && (into.error == EAGAIN || into.error == EWOULDBLOCK)) {
    return ReadResult::kTimeout;
  }
  return ReadResult::kEnd;
}

bool PosixTerminal::NextArrival(Arrival& arrival) {
  if (!terminal_input_) return TerminalIo::NextArrival(arrival);
  return NextInputArrival(arrival);
}

void PosixTerminal::LookAtInput() {
  if (terminal_input_ && !InputWatched()) platform::LookAtInput();
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool TerminalSize(int& columns, int& rows) {
  for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
    winsize size = {};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
        size.ws_row > 0) {
      columns = size.ws_col;
      rows = size.ws_row;
      return true;
    }
  }
  return false;
}

bool EnterRawMode() {
  if (g_modes_held || !StdinIsTerminal() || !InForeground()) return false;
  termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return false;
  // A signal between the change and the note of it would not put the
  // modes back: it waits until both are done.
  const SignalsBlocked held;
  g_saved_modes = modes;
  cfmakeraw(&modes);
  // Ctrl+C stays SIGINT, so that it is noticed during long output too; the
  // output already queued is not thrown away with it.
  modes.c_lflag |= ISIG | NOFLSH;
  modes.c_cc[VINTR] = 3;
  // Ctrl+Z suspends, as in every full-screen program on a terminal.
  modes.c_cc[VSUSP] = 26;
  for (int key : {VQUIT, VLNEXT, VDISCARD, VWERASE, VREPRINT}) {
    modes.c_cc[key] = _POSIX_VDISABLE;
  }
#ifdef VDSUSP
  modes.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
#ifdef VSTATUS
  modes.c_cc[VSTATUS] = _POSIX_VDISABLE;
#endif
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  g_raw_modes = modes;
  g_modes_saved = 1;
  const bool set = tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0;
  if (set) {
    g_modes_held = 1;
    inputwatch::ModesChanged(true);
  }
  return set;
}

void HandTerminalBack(bool leave_delivered) {
  // No signal hands the terminal back once this has begun.
  const SignalsBlocked held;
  if (leave_delivered) g_leave_size = 0;
  UndoTerminal();
  g_modes_held = 0;
  g_leave_size = 0;
}

void KeepLeaveSequence(std::string_view leave_sequence) {
  const SignalsBlocked held;
  const std::size_t size = std::min(leave_sequence.size(), sizeof g_leave - 1);
  std::copy_n(leave_sequence.data(), size, g_leave);
  g_leave_size = static_cast<std::sig_atomic_t>(size);
  SetTerminalUndo(UndoForSignal, RetakeAfterStop);
}

TerminalIo::Output PosixTerminal::OutputKind() {
  if (!StdoutIsTerminal()) return Output::kFile;
  const char* term = std::getenv("TERM");
  const bool shows_screen =
      term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
  return shows_screen ? Output::kScreen : Output::kPlainTerminal;
}

bool PosixTerminal::Size(int& columns, int& rows) {
  return TerminalSize(columns, rows);
}

void PosixTerminal::TakeOver(std::string_view leave_sequence) {
  OpenOutput();
  // Each step keeps its own undo: the saved modes and the leave sequence
  // are put back by HandTerminalBack, and by the handlers of the fatal and
  // stop signals, which are in place before the modes change.
  InstallSignalHandlers();
  KeepLeaveSequence(leave_sequence);
  EnterRawMode();
  // Keys typed while the program is busy keep the times they came by.
  terminal_input_ = StdinIsTerminal();
  if (terminal_input_) StartInputWatch();
}

void PosixTerminal::HandBack(bool leave_delivered) {
  StopInputWatch();
  HandTerminalBack(leave_delivered);
}

void PosixTerminal::HoldStops() { platform::HoldStops(); }
void PosixTerminal::ReleaseStops() { platform::ReleaseStops(); }
std::int64_t PosixTerminal::NowMs() { return MonotonicMs(); }

TerminalIo& SystemTerminal() {
  static PosixTerminal terminal;
  return terminal;
}

const Charset& ScreenCharset(const Charset& chosen) { return chosen; }

}  // namespace platform
