#include "platform/process/errorline.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "platform/process/errorline_parts.h"
#include "platform/process/signals_posix.h"

namespace platform {

// A host's file name is its bytes; the line spells out the bytes that are
// no UTF-8 character.
std::string NameAsShown(std::string_view name) { return std::string(name); }

namespace {

// Where the screen on the terminal ends (NoteScreenExtent), and whether
// standard error goes to that terminal.
volatile std::sig_atomic_t g_cursor_row = 0;
volatile std::sig_atomic_t g_last_row = 0;
volatile std::sig_atomic_t g_errors_on_terminal = 0;
// The line has been written (or given up): a signal's handler that comes
// after it writes none.
volatile std::sig_atomic_t g_told = 0;

// How long the line may wait for a standard error that takes nothing (a
// pipe nobody reads, the same one the screen's last output was given up
// on): the program is ending and must not hang.
constexpr int kWriteWaitMs = 250;

// The device of the terminal on a descriptor: the terminal's own for
// /dev/tty and the console, where the system can tell it.
bool TerminalDevice(int fd, std::uint64_t& device) {
#ifdef TIOCGDEV
  unsigned int own = 0;
  if (::ioctl(fd, TIOCGDEV, &own) == 0) {
    device = own;
    return true;
  }
#endif
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  device = static_cast<std::uint64_t>(info.st_rdev);
  return true;
}

void WriteWithin(int fd, std::string_view bytes, int wait_ms) {
  while (!bytes.empty()) {
    pollfd out = {fd, POLLOUT, 0};
    const int ready = ::poll(&out, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (out.revents & POLLOUT) == 0) return;
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return;
    }
  }
}

// Blocks SIGTTOU while it lives: a program in the background of a terminal
// set to stop such writes (stty tostop) writes its line instead of being
// stopped by it on its way out.
class TerminalWritesAllowed {
 public:
  TerminalWritesAllowed() : ttou_(SIGTTOU) {}

 private:
  SignalsBlocked ttou_;
};

// A bounded line built without allocating, for the signal handlers.
class FixedLine {
 public:
  void Add(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size && size_ < sizeof bytes_; ++i) {
      bytes_[size_++] = text[i];
    }
  }
  void Add(const char* text) {
    std::size_t size = 0;
    while (text[size] != '\0') ++size;
    Add(text, size);
  }
  void AddNumber(unsigned value) {
    char digits[12];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && count < sizeof digits);
    while (count > 0) Add(&digits[--count], 1);
  }
  const char* data() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  char bytes_[256];
  std::size_t size_ = 0;
};

// On the screen's terminal the line starts on the row below all that the
// screen shows, wherever the program left the cursor (the terminal's
// cursor is where the last frame put it): on the cursor's row when nothing
// stands on it or below it, else down to the last row drawn on and a new
// line from there. The moves are relative, so they hold for a terminal
// that shows a band of the screen's rows too; a move down stops at the
// terminal's last row, from which the new line scrolls.
void AddBelowScreen(FixedLine& line) {
  const int cursor = g_cursor_row, last = g_last_row;
  if (g_errors_on_terminal == 0 || cursor <= 0) return;
  if (cursor > last) {
    line.Add("\r");
    return;
  }
  if (last > cursor) {
    line.Add("\x1b[");
    line.AddNumber(static_cast<unsigned>(last - cursor));
    line.Add("B");
  }
  line.Add("\r\n");
}

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGPROF: return "SIGPROF";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGXCPU: return "SIGXCPU";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
#ifdef SIGSTKFLT
    case SIGSTKFLT: return "SIGSTKFLT";
#endif
#ifdef SIGPWR
    case SIGPWR: return "SIGPWR";
#endif
#ifdef SIGIO
    case SIGIO: return "SIGIO";
#endif
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return nullptr;
  }
}

}  // namespace

bool ErrorsGoToScreen(int screen_fd, int error_fd) {
  if (::isatty(screen_fd) != 1 || ::isatty(error_fd) != 1) return false;
  std::uint64_t screen = 0, error = 0;
  return TerminalDevice(screen_fd, screen) && TerminalDevice(error_fd, error) &&
         screen == error;
}

std::string_view BreakReason(int signal_number, bool input_ended) {
  switch (signal_number) {
    case SIGINT: return "interrupted (Ctrl+C or SIGINT)";
    case SIGTERM: return "terminated (SIGTERM)";
    case SIGHUP: return "the terminal hung up (SIGHUP)";
    default: break;
  }
  return input_ended ? "standard input ended while a key was awaited"
                     : "interrupted (Ctrl+C)";
}

std::string StandardOutputName() {
  std::string name = "standard output";
  char target[4096];
  const ssize_t n = ::readlink("/proc/self/fd/1", target, sizeof target - 1);
  // Pipes and sockets have no name ("pipe:[1234]"); files and devices do.
  if (n > 0 && target[0] == '/') {
    name += " (";
    name.append(target, static_cast<std::size_t>(n));
    name += ')';
  }
  return name;
}

void NoteScreenExtent(int cursor_row, int last_row) {
  static bool settled = false;
  if (!settled) {
    settled = true;
    g_errors_on_terminal =
        ErrorsGoToScreen(STDOUT_FILENO, STDERR_FILENO) ? 1 : 0;
  }
  g_last_row = last_row;
  g_cursor_row = cursor_row;
}

void TellWhy(int exit_code, const std::vector<Finding>& reason) {
  g_told = 1;
  std::string text;
  if (ErrorsGoToScreen(STDOUT_FILENO, STDERR_FILENO)) {
    // The terminal has its own modes back, whatever they are: the line
    // ends with its own carriage return.
    g_errors_on_terminal = 1;
    FixedLine below;
    AddBelowScreen(below);
    text.assign(below.data(), below.size());
    text += FailureLine(exit_code, reason);
    text += "\r\n";
  } else {
    text = FailureLine(exit_code, reason) + "\n";
  }
  const TerminalWritesAllowed allowed;
  WriteWithin(STDERR_FILENO, text, kWriteWaitMs);
}

void TellSignalEnd(int signal_number) {
  if (g_told != 0) return;
  g_told = 1;
  FixedLine line;
  AddBelowScreen(line);
  std::size_t prefix_size = 0;
  const char* prefix = SignalLinePrefix(prefix_size);
  line.Add(prefix, prefix_size);
  if (const char* name = SignalName(signal_number)) {
    line.Add(name);
  } else {
    line.Add("signal ");
    line.AddNumber(static_cast<unsigned>(signal_number));
  }
  line.Add(" (exit code ");
  line.AddNumber(static_cast<unsigned>(128 + signal_number) & 255U);
  line.Add(g_errors_on_terminal != 0 ? ")\r\n" : ")\n");
  // One write, and only when standard error takes it at once: a handler
  // must never wait. Stop signals are blocked in the handler, so a
  // program in the background writes its line too.
  pollfd out = {STDERR_FILENO, POLLOUT, 0};
  if (::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0) {
    [[maybe_unused]] const ssize_t n =
        ::write(STDERR_FILENO, line.data(), line.size());
  }
}

}  // namespace platform
