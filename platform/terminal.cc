#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

volatile std::sig_atomic_t g_break_signal = 0;
volatile std::sig_atomic_t g_resize_signal = 0;

namespace {

// State the signal handlers read; written before they are installed.
termios g_saved_modes;
volatile std::sig_atomic_t g_saved_modes_valid = 0;
volatile std::sig_atomic_t g_terminal_output = 0;
int g_wake_read = -1;
int g_wake_write = -1;

// Attributes reset, autowrap on, cursor shown.
constexpr char kRestore[] = "\x1b[0m\x1b[?7h\x1b[?25h";

void Wake() {
  if (g_wake_write < 0) return;
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing is lost.
  [[maybe_unused]] ssize_t n = write(g_wake_write, &byte, 1);
}

void OnBreak(int signal_number) {
  const int saved_errno = errno;
  g_break_signal = signal_number;
  Wake();
  errno = saved_errno;
}

void OnResize(int) {
  const int saved_errno = errno;
  g_resize_signal = 1;
  Wake();
  errno = saved_errno;
}

void OnFatal(int signal_number) {
  if (g_terminal_output) {
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, kRestore, sizeof kRestore - 1);
  }
  if (g_saved_modes_valid) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // Blocked while this handler runs; delivered with the default action as
  // soon as it returns (a fault also strikes again at the same instruction).
  raise(signal_number);
}

void Install(int signal_number, void (*handler)(int), bool keep_ignored) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns at once
  struct sigaction old = {};
  if (keep_ignored && sigaction(signal_number, nullptr, &old) == 0 &&
      old.sa_handler == SIG_IGN) {
    return;  // SIGHUP under nohup stays ignored
  }
  sigaction(signal_number, &action, nullptr);
}

bool MakeWakePipe() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  for (int fd : fds) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  g_wake_read = fds[0];
  g_wake_write = fds[1];
  return true;
}

void DrainWakePipe() {
  char buffer[64];
  while (read(g_wake_read, buffer, sizeof buffer) > 0) {
  }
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
    const int fd = open("/proc/self/fd/1",
                        O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    struct stat opened;
    if (fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == info.st_dev &&
        opened.st_ino == info.st_ino && opened.st_rdev == info.st_rdev) {
      out_fd_ = fd;
      own_nonblocking_ = true;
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
  pollfd fds[2] = {{out_fd_, POLLOUT, 0}, {g_wake_read, POLLIN, 0}};
  const nfds_t count = g_wake_read >= 0 ? 2 : 1;
  const int ready = poll(fds, count, timeout_ms < 0 ? -1 : timeout_ms);
  if (ready < 0) return errno == EINTR ? WaitResult::kSignal : WaitResult::kReady;
  if (ready == 0) return WaitResult::kTimeout;
  if (count == 2 && fds[1].revents != 0) {
    DrainWakePipe();
    return WaitResult::kSignal;
  }
  return WaitResult::kReady;
}

void PosixTerminal::DiscardPendingInput() {
  if (g_saved_modes_valid) tcflush(STDIN_FILENO, TCIFLUSH);
}

TerminalIo::ReadResult PosixTerminal::Read(std::string& bytes,
                                           int timeout_ms) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake_read, POLLIN, 0}};
  const nfds_t count = g_wake_read >= 0 ? 2 : 1;
  const int ready = poll(fds, count, timeout_ms < 0 ? -1 : timeout_ms);
  if (ready < 0) return errno == EINTR ? ReadResult::kSignal : ReadResult::kEnd;
  if (ready == 0) return ReadResult::kTimeout;
  if (count == 2 && fds[1].revents != 0) {
    DrainWakePipe();
    return ReadResult::kSignal;
  }
  if (fds[0].revents & POLLNVAL) return ReadResult::kEnd;
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
    return ReadResult::kTimeout;
  }
  // After a hang-up with no data left, read gives 0 or an error: the end.
  char buffer[4096];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n > 0) {
    bytes.append(buffer, static_cast<std::size_t>(n));
    return ReadResult::kBytes;
  }
  if (n < 0 && errno == EINTR) return ReadResult::kSignal;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    return ReadResult::kTimeout;
  }
  return ReadResult::kEnd;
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
  if (g_saved_modes_valid || !StdinIsTerminal()) return false;
  termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return false;
  g_saved_modes = modes;
  cfmakeraw(&modes);
  // Ctrl+C stays SIGINT, so that it is noticed during long output too; the
  // output already queued is not thrown away with it.
  modes.c_lflag |= ISIG | NOFLSH;
  modes.c_cc[VINTR] = 3;
  for (int key : {VQUIT, VSUSP, VLNEXT, VDISCARD, VWERASE, VREPRINT}) {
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
  if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) return false;
  g_saved_modes_valid = 1;
  return true;
}

void RestoreTerminalModes() {
  if (!g_saved_modes_valid) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
  g_saved_modes_valid = 0;
}

bool InstallSignalHandlers(bool terminal_output) {
  g_terminal_output = terminal_output ? 1 : 0;
  const bool piped = g_wake_read >= 0 || MakeWakePipe();
  Install(SIGINT, OnBreak, false);
  Install(SIGTERM, OnBreak, false);
  Install(SIGHUP, OnBreak, true);
  Install(SIGWINCH, OnResize, false);
  for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    Install(s, OnFatal, false);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  return piped;
}

std::int64_t MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace platform
