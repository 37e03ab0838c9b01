// What the unit tests of files share: a scratch directory, whole files
// written and read back, a body run as an unprivileged user, another
// process that keeps a file open, and a program's end watched in this
// process.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/base/clock.h"
#include "platform/base/status.h"
#include "platform/console/console.h"
#include "platform/process/exit.h"
#include "platform/testing/seams.h"

namespace platform {
// A status in a test's message: its code and its reason.
inline void PrintTo(const Status& status, std::ostream* out) {
  *out << status.code();
  if (!status.reason().empty()) *out << " (" << status.reason() << ")";
}
}  // namespace platform

namespace test_support {

// The folder under /tmp that this run of the tests makes its scratch files
// and directories in, made as the tests start and removed with everything
// in it as they end, by the process that made it. A death test's child,
// forked from that process, ends without running its destructors: what it
// made goes with the rest. An unprivileged user may enter it.
class ScratchRoot {
 public:
  ScratchRoot() : owner_(::getpid()) {
    char pattern[] = "/tmp/namesmith_test.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    path_ = pattern;
    ::chmod(path_.c_str(), 0755);
  }
  ~ScratchRoot() {
    std::error_code ignored;
    if (::getpid() == owner_) std::filesystem::remove_all(path_, ignored);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  pid_t owner_;
  std::string path_;
};

inline const ScratchRoot kScratchRoot;

// A new name for a scratch file or directory in the run's folder, as a
// pattern for mkstemp or mkdtemp.
inline std::string ScratchPattern(const std::string& prefix) {
  return kScratchRoot.path() + "/" + prefix + ".XXXXXX";
}

// A scratch directory that an unprivileged user may enter too; removed with
// everything in it at the end of its scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = ScratchPattern("dir");
    path_ = ::mkdtemp(pattern.data());
    ::chmod(path_.c_str(), 0755);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the body in a child process as user and group 65534 (root may write
// any file) and returns what it returned (& 255), or -1 when the child could
// not drop its privileges or did not end normally.
inline int RunUnprivileged(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(254);
    }
    ::_exit(body() & 255);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 254) return -1;
  return WEXITSTATUS(status);
}

// Another process on the file, under a command name of its choosing: it
// opens the file (waiting for that as long as the system makes it), holds
// a read lease on it if asked, keeps it open for hold_ms, then closes it.
// It reports how long its open waited, in milliseconds, once it is open.
class OtherProcess {
 public:
  OtherProcess(const std::string& path, const char* command, int flags,
               int hold_ms, bool read_lease = false) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only its own descriptor on the file: none inherited.
      for (int fd = 3; fd < 256; ++fd) {
        if (fd != fds[1]) ::close(fd);
      }
      ::prctl(PR_SET_NAME, command);
      // A lease holder that ignores the break keeps the lease until it
      // closes the file (or the system's break time passes).
      ::signal(SIGIO, SIG_IGN);
      const std::int64_t asked = platform::MonotonicMs();
      const int fd = ::open(path.c_str(), flags);
      const std::int64_t waited = platform::MonotonicMs() - asked;
      if (fd < 0) ::_exit(1);
      if (read_lease && ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) ::_exit(2);
      if (::write(fds[1], &waited, sizeof waited) != sizeof waited) _exit(3);
      platform::PauseMs(hold_ms);
      ::close(fd);
      ::_exit(0);
    }
    ::close(fds[1]);
    report_ = fds[0];
  }
  ~OtherProcess() {
    ::close(report_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  int pid() const { return pid_; }
  // How long the open waited; -1 when the process never got it open.
  std::int64_t WaitOpen() {
    std::int64_t waited = -1;
    if (::read(report_, &waited, sizeof waited) != sizeof waited) return -1;
    return waited;
  }
  // True when the process ended normally, having closed the file.
  bool Finished() {
    int status = 0;
    const bool ended = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};

// What standard error gets while it lives: a file in place of descriptor 2.
class CapturedStandardError {
 public:
  CapturedStandardError() : saved_(::dup(STDERR_FILENO)) {
    std::string pattern = ScratchPattern("stderr");
    file_ = ::mkstemp(pattern.data());
    ::unlink(pattern.c_str());
    std::fflush(stderr);
    ::dup2(file_, STDERR_FILENO);
  }
  ~CapturedStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(file_);
  }
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;

  std::string Text() const {
    std::string text(static_cast<std::size_t>(::lseek(file_, 0, SEEK_END)), 0);
    if (::pread(file_, text.data(), text.size(), 0) < 0) text.clear();
    return text;
  }

 private:
  int saved_;
  int file_ = -1;
};

// How a body that ends the program ended, run in this process: the exit
// comes back as a throw (exit.h), with the way out gone through first.
struct Ended {
  int code = -1;       // -1: the body returned
  std::string screen;  // the rows with text on the grid, one line each
  std::string error;   // what standard error got
};
inline Ended RunToEnd(const std::function<void()>& body) {
  struct Exit {
    int code;
  };
  platform::ResetConsoleForTesting();
  platform::SetExitForTesting([](int code) { throw Exit{code}; });
  Ended ended;
  {
    const CapturedStandardError error;
    try {
      body();
    } catch (const Exit& exit) {
      ended.code = exit.code;
    }
    ended.error = error.Text();
  }
  const platform::Screen& screen = platform::ConsoleScreen();
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    std::string text;
    for (int column = 1; column <= platform::kScreenColumns; ++column) {
      text += static_cast<char>(screen.At(column, row).ch);
    }
    text.erase(text.find_last_not_of(' ') + 1);
    if (!text.empty()) ended.screen += text + "\n";
  }
  platform::SetExitForTesting(nullptr);
  platform::ResetConsoleForTesting();
  return ended;
}

}  // namespace test_support
