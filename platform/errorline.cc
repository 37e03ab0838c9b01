#include "platform/errorline.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/doscodes.h"

namespace platform {
namespace {

struct Note {
  int code = -1;
  std::vector<Finding> findings;
};

std::string g_program = "namesmith";
std::string g_file_opened_last;
Finding g_last_open_failure;
Note g_note;

// What the signal handlers write with, prepared before: "PROGRAM: ended by ".
char g_signal_prefix[128] = "namesmith: ended by ";
volatile std::sig_atomic_t g_signal_prefix_size = 20;
// Where the screen on the terminal ends (NoteScreenExtent), and whether
// standard error goes to that terminal.
volatile std::sig_atomic_t g_cursor_row = 0;
volatile std::sig_atomic_t g_last_row = 0;
volatile std::sig_atomic_t g_errors_on_terminal = 0;
// The line has been written (or given up): one line a run.
volatile std::sig_atomic_t g_told = 0;

// How long the line may wait for a standard error that takes nothing (a
// pipe nobody reads, the same one the screen's last output was given up
// on): the program is ending and must not hang.
constexpr int kWriteWaitMs = 250;

// The length of the valid UTF-8 sequence at the start of `text` that
// encodes a printable character (not a C1 control), or 0.
std::size_t PrintableUtf8Length(std::string_view text) {
  // Plain char may be signed, which would make every comparison with a value from 0x80 up fail.
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  // The text must not be empty here; AppendSafe calls only with a first byte of 0x80 or more.
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080 to U+009F are controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    // Stray continuation bytes, 0xC0, 0xC1 and anything above 0xF4 cannot begin a character.
    return 0;
  }
  // The size is tested first, so a sequence cut off by the end of the text is refused before its
  // missing bytes are read.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Control bytes, 0x7F and broken UTF-8 come out as hex escapes, so a newline in a file name cannot
// split the line: it becomes \x0a. A backslash passes unchanged, so the result cannot be turned
// back with certainty.
void AppendSafe(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    if (byte >= 0x20 && byte < 0x7F) {
      length = 1;
    } else if (byte >= 0x80) {
      length = PrintableUtf8Length(text);
    }
    if (length > 0) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
      // Only one byte is dropped, so a good character after a broken one survives: 0xE2 followed
      // by "A" gives \xe2A.
      text.remove_prefix(1);
    }
  }
}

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
  TerminalWritesAllowed() {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &before_);
  }
  ~TerminalWritesAllowed() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  TerminalWritesAllowed(const TerminalWritesAllowed&) = delete;
  TerminalWritesAllowed& operator=(const TerminalWritesAllowed&) = delete;

 private:
  sigset_t before_;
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
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return nullptr;
  }
}

}  // namespace

// A finding "USERS.BBS" with "no such file" and code 2 gives "namesmith: USERS.BBS: no such file
// (exit code 2)".
std::string ErrorLine(std::string_view program,
                      const std::vector<Finding>& findings, int exit_code) {
  std::string line;
  AppendSafe(line, program);
  line += ": ";
  if (findings.empty()) line += CodeReason(exit_code);
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (i > 0) line += "; ";
    if (!findings[i].subject.empty()) {
      AppendSafe(line, findings[i].subject);
      line += ": ";
    }
    AppendSafe(line, findings[i].reason);
  }
  line += " (exit code ";
  // Shows the low eight bits, as a POSIX parent sees them: 256 prints as 0 and -1 as 255.
  // CodeReason above gets the full value.
  line += std::to_string(exit_code & 255);
  line += ')';
  return line;
}

bool ErrorsGoToScreen(int screen_fd, int error_fd) {
  if (::isatty(screen_fd) != 1 || ::isatty(error_fd) != 1) return false;
  std::uint64_t screen = 0, error = 0;
  return TerminalDevice(screen_fd, screen) && TerminalDevice(error_fd, error) &&
         screen == error;
}

std::string ErrnoReason(int error) {
  switch (error) {
    case ENOENT: return "no such file";
    case ENOTDIR: return "a part of the path is not a directory";
    case ENAMETOOLONG: return "name too long";
    case ELOOP: return "too many levels of symbolic links";
    case EMFILE: return "too many open files";
    case ENFILE: return "too many open files in the system";
    case EACCES: return "permission denied";
    case EPERM: return "operation not permitted";
    case EISDIR: return "is a directory";
    case EROFS: return "read-only file system";
    case ETXTBSY: return "in use as a running program";
    case EBUSY: return "device or resource busy";
    case EBADF: return "not open (bad file descriptor)";
    case ENOMEM: return "not enough memory";
    case EIO: return "input/output error";
    case ENOSPC: return "no space left on device";
    case EFBIG: return "file too large";
    case EDQUOT: return "disk quota exceeded";
    case EPIPE: return "the reader went away (broken pipe)";
    case ETIMEDOUT: return "not taken in time, given up";
    case ENXIO:
    case ENODEV: return "no such device";
    default: break;
  }
  // The system's own words, as the other reasons begin: in lower case.
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] += 'a' - 'A';
  return text;
}

// The views point at string literals, so they stay valid after the call.
std::string_view CodeReason(int code) {
  switch (code) {
    case kFileNotFound: return "no such file";
    case kPathNotFound: return "no such directory";
    case kTooManyOpenFiles: return "too many open files";
    case kAccessDenied: return "access denied";
    case kInvalidHandle: return "not open (invalid handle)";
    case kNotEnoughMemory: return "not enough memory";
    case kWriteFault: return "write fault";
    case kReadFault: return "read fault";
    case kGeneralFailure: return "general failure";
    case kDiskReadError: return "the file ends part-way through a record";
    case kDiskWriteError: return "a record could not be written whole";
    case kFileNotOpen: return "the file is not open";
    case kBreakEnd: return "interrupted";
    default: return "failed";
  }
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

void SetProgramName(std::string_view name) {
  g_program = name;
  std::string prefix;
  AppendSafe(prefix, name);
  prefix += ": ended by ";
  // A longer prefix is cut to the buffer, and no NUL is added: the stored size alone marks its
  // end.
  const std::size_t size = std::min(prefix.size(), sizeof g_signal_prefix);
  std::copy_n(prefix.data(), size, g_signal_prefix);
  g_signal_prefix_size = static_cast<std::sig_atomic_t>(size);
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

void NoteFailure(int code, std::vector<Finding> findings) {
  g_note = {code, std::move(findings)};
}

void NoteFailure(int code, std::string_view subject, std::string_view reason) {
  NoteFailure(code, {{std::string(subject), std::string(reason)}});
}

void NoteOutputFailure(int code, int error) {
  NoteFailure(code, StandardOutputName(), ErrnoReason(error));
}

void NoteOpen(std::string_view name, int code, std::string_view reason) {
  g_file_opened_last = name;
  if (code == 0) {
    // What an earlier opening met is past: this one is the file now.
    g_note = {};
    return;
  }
  g_last_open_failure = {std::string(name), std::string(reason)};
  NoteFailure(code, {g_last_open_failure});
}

Finding LastOpenFailure() { return g_last_open_failure; }

std::string FailureLineFor(int exit_code) {
  if (g_note.code == exit_code) {
    return ErrorLine(g_program, g_note.findings, exit_code);
  }
  return ErrorLine(g_program,
                   {{g_file_opened_last, std::string(CodeReason(exit_code))}},
                   exit_code);
}

void TellWhy(int exit_code) {
  if (g_told != 0) return;
  g_told = 1;
  std::string text;
  if (ErrorsGoToScreen(STDOUT_FILENO, STDERR_FILENO)) {
    // The terminal has its own modes back, whatever they are: the line
    // ends with its own carriage return.
    g_errors_on_terminal = 1;
    FixedLine below;
    AddBelowScreen(below);
    text.assign(below.data(), below.size());
    text += FailureLineFor(exit_code);
    text += "\r\n";
  } else {
    text = FailureLineFor(exit_code) + "\n";
  }
  const TerminalWritesAllowed allowed;
  WriteWithin(STDERR_FILENO, text, kWriteWaitMs);
}

void TellSignalEnd(int signal_number) {
  if (g_told != 0) return;
  g_told = 1;
  FixedLine line;
  AddBelowScreen(line);
  line.Add(g_signal_prefix, static_cast<std::size_t>(g_signal_prefix_size));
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
