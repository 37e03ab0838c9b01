/*
 * Checks the command line, environment, file and exit services of dos.h against the real system,
 * using temporary directories, real locks and child processes. Command-line tests load arguments
 * through SetArgs and read them back through Params or ParamStr, which share the stored
 * parameters, so a test sets its own arguments first. Lock tests pair HoldLock with Release: a
 * forked child keeps the lock while the opening is tried, and must be told to end and then be
 * reaped. The later tests cover positioned reads and writes, error code mapping, the runtime error
 * line and exit codes.
 */
#include "platform/console/dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/testing/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using test_support::ReadFile;
using test_support::RunUnprivileged;
using test_support::TempDir;
using test_support::WriteFile;

std::vector<std::string> Params() {
  std::vector<std::string> result;
  for (int i = 1; i <= ParamCount(); ++i) result.push_back(ParamStr(i));
  return result;
}

// Takes the arguments by value because argv needs writable char pointers. Those pointers are good
// only until this returns, and argv has no closing null, so the count passed along is the only
// bound.
void SetArgs(std::vector<std::string> args) {
  std::vector<char*> argv;
  static char program[] = "prog";
  argv.push_back(program);
  for (std::string& arg : args) argv.push_back(arg.data());
  SetCommandLine(static_cast<int>(argv.size()), argv.data());
}

// The string literals with control bytes are written in pieces because a hex escape takes in every
// hex digit after it: "\x01c" would be one escape, not byte 1 and the letter c. That case is a
// single argument which bytes 9, 1 and 31 split into four parameters.
TEST(CommandLine, SplitsJoinedArgumentsAtRunsOfControlsAndBlanks) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> params;
  };
  // clang-format off
  const Case cases[] = {
      {{}, {}},
      {{""}, {}},
      {{"", ""}, {}},
      {{"a b"}, {"a", "b"}},
      {{"/N", "/h"}, {"/N", "/h"}},
      {{"  /2   /N  "}, {"/2", "/N"}},
      {{"a\tb\x01" "c\x1f" "d"}, {"a", "b", "c", "d"}},
      {{"x", "", "y"}, {"x", "y"}},
      // Byte 33 and code page 437 bytes are part of a parameter.
      {{"!\x82\xff"}, {"!\x82\xff"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SetArgs(c.args);
    EXPECT_EQ(Params(), c.params)
        << "first argument: " << (c.args.empty() ? "-" : c.args[0]);
  }
}

TEST(CommandLine, IndexOutsideTheParametersGivesEmptyText) {
  SetArgs({"/N", "/L"});
  EXPECT_EQ(ParamStr(0), "");
  EXPECT_EQ(ParamStr(-1), "");
  EXPECT_EQ(ParamStr(2), "/L");
  EXPECT_EQ(ParamStr(3), "");
}

TEST(CommandLine, ParameterIsCutTo255Characters) {
  // The cut applies to a parameter after splitting. The 45 characters beyond 255 are dropped and
  // do not become a parameter of their own, so "y" is still number 2.
  SetArgs({std::string(300, 'x') + " y"});
  ASSERT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1), std::string(255, 'x'));
  EXPECT_EQ(ParamStr(2), "y");
}

TEST(Environment, SetAndUnsetVariables) {
  ::setenv("NAMESMITH_TEST_VAR", "C:\\RA", 1);
  EXPECT_EQ(GetEnv("NAMESMITH_TEST_VAR"), "C:\\RA");
  ::unsetenv("NAMESMITH_TEST_VAR");
  EXPECT_EQ(GetEnv("NAMESMITH_TEST_VAR"), "");
}

TEST(Environment, ValueIsKeptWhole) {
  // The value is 5 + 300 + 6 = 311 characters, well over the 255 at which a parameter is cut, so a
  // limit of that kind on variables would show here.
  const std::string value = "/srv/" + std::string(300, 'b') + "/board";
  ::setenv("NAMESMITH_TEST_VAR", value.c_str(), 1);
  EXPECT_EQ(GetEnv("NAMESMITH_TEST_VAR"), value);
  ::unsetenv("NAMESMITH_TEST_VAR");
}

TEST(OpenExistingFile, ReportsDosCodes) {
  TempDir dir;
  WriteFile(dir.Path("users.bbs"), "data");
  fs::create_directory(dir.Path("sub"));
  // On Linux, opening a FIFO for reading and writing succeeds, so the system gives no error here
  // that could be mapped to access denied.
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  fs::create_symlink(dir.Path("nowhere"), dir.Path("dangling"));

  struct Case {
    std::string name;
    int code;
  };
  // clang-format off
  const Case cases[] = {
      {"users.bbs", 0},
      {"missing.bbs", kFileNotFound},
      {"dangling", kFileNotFound},
      {"nodir/users.bbs", kPathNotFound},
      {"users.bbs/x", kPathNotFound},
      {"sub", kAccessDenied},
      {"fifo", kAccessDenied},
  };
  // clang-format on
  for (const Case& c : cases) {
    DosFile file;
    EXPECT_EQ(OpenExistingFile(dir.Path(c.name), file), c.code) << c.name;
    // A refused opening must leave the file closed, since callers may test IsOpen instead of the
    // code.
    EXPECT_EQ(file.IsOpen(), c.code == 0) << c.name;
    if (file.IsOpen()) (void)CloseFile(file);
  }
  // An opening that fails must not create anything, neither the missing name itself nor the target
  // of the dangling link.
  EXPECT_FALSE(fs::exists(dir.Path("missing.bbs")));
  EXPECT_FALSE(fs::exists(dir.Path("nowhere")));
  EXPECT_FALSE(fs::exists(dir.Path("nodir")));
}

TEST(OpenExistingFile, FileWithoutDirectoryPartIsLookedForHere) {
  TempDir dir;
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process, so it is put back at the end, before the
  // temporary directory goes out of scope.
  fs::current_path(dir.Path(""));
  DosFile file;
  EXPECT_EQ(OpenExistingFile("USERS.BBS", file), kFileNotFound);
  WriteFile("USERS.BBS", "x");
  EXPECT_EQ(OpenExistingFile("USERS.BBS", file), 0);
  (void)CloseFile(file);
  fs::current_path(before);
}

// Marked read-only is the owner's write permission taken away; root, who
// may write the file regardless, is refused as well. Write permission only
// for others than the owner does not unmark it.
TEST(OpenExistingFile, ReadOnlyFileIsAccessDeniedForRootAndOthers) {
  const struct {
    mode_t mode;
    bool as_root;
    int code;
  } cases[] = {
      {0444, true, kAccessDenied},
      {0444, false, kAccessDenied},
      {0466, true, kAccessDenied},
      {0644, true, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.Path("users.bbs");
    WriteFile(path, "data");
    ::chmod(path.c_str(), c.mode);
    const auto open = [&] {
      DosFile file;
      const int code = OpenExistingFile(path, file).code();
      if (code == 0) (void)CloseFile(file);
      return code;
    };
    // The as_root rows run the opening directly, under whatever user runs the tests; only the
    // other row changes user. In mode 0466 group and others may write but the owner may not, and
    // the owner's bit decides.
    const int code = c.as_root ? open() : RunUnprivileged(open);
    EXPECT_EQ(code, c.code) << std::oct << c.mode << (c.as_root ? " root" : "");
    EXPECT_EQ(ReadFile(path), "data");
  }
}

// Another process holds an fcntl lock on part or all of the file until the
// returned pipe is closed.
struct LockHolder {
  pid_t pid;
  int release_fd;
};

// Forks a child that takes the lock, reports 'y' or 'n' over one pipe and then blocks on the
// other. The parent returns only after the report, so the lock is already held when the caller
// goes on. A separate process is needed because fcntl locks never conflict within the process that
// owns them.
LockHolder HoldLock(const std::string& path, short type, off_t start,
                    off_t length, bool whole_file_flock = false) {
  int ready[2], release[2];
  EXPECT_EQ(::pipe(ready), 0);
  EXPECT_EQ(::pipe(release), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    // A write lock through fcntl needs a descriptor open for writing and a read lock one open for
    // reading, so both modes are asked for.
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    // A length of 0 means from the start to the end of the file, however far it grows.
    lock.l_len = length;
    const int taken = whole_file_flock
                          ? ::flock(fd, type == F_WRLCK ? LOCK_EX : LOCK_SH)
                          : ::fcntl(fd, F_SETLK, &lock);
    const char ok = taken == 0 ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    char byte;
    // Nothing is ever written to this pipe. The read returns 0 once every copy of the write end is
    // closed, and that ends the child and its lock.
    while (::read(release[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  // Starts as 'n' so that a child that dies before reporting fails the check below.
  char ok = 'n';
  EXPECT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  ::close(ready[0]);
  return {pid, release[1]};
}

// The order matters: the child ends only after the pipe is closed, so waiting first would hang.
// Once it is reaped, its lock is gone.
void Release(const LockHolder& holder) {
  ::close(holder.release_fd);
  ::waitpid(holder.pid, nullptr, 0);
}

TEST(OpenExistingFile, FileLockedByAnotherProcessIsAccessDenied) {
  TempDir dir;
  struct Case {
    const char* what;
    short type;
    off_t start, length;
    bool flock;
  };
  // clang-format off
  const Case cases[] = {
      {"whole file, write lock", F_WRLCK, 0, 0, false},
      {"whole file, read lock", F_RDLCK, 0, 0, false},
      {"one byte in the middle", F_WRLCK, 50, 1, false},
      {"exclusive flock", F_WRLCK, 0, 0, true},
      {"shared flock", F_RDLCK, 0, 0, true},
  };
  // clang-format on
  // Each case waits out the bounded lock wait, so they run side by side,
  // each on a file of its own.
  std::vector<std::string> paths;
  std::vector<LockHolder> holders;
  for (const Case& c : cases) {
    paths.push_back(dir.Path("users" + std::to_string(paths.size()) + ".bbs"));
    // With 100 bytes, the lock on byte 50 alone lies inside the file.
    WriteFile(paths.back(), std::string(100, 'x'));
    holders.push_back(
        HoldLock(paths.back(), c.type, c.start, c.length, c.flock));
  }
  // Each opening goes in a child process of its own: an opening leaves the
  // program's one note for the error line, which is not to be shared
  // between threads.
  struct Outcome {
    // Sent through the pipe as raw bytes, which works because parent and child are the same
    // program and the struct holds no pointers.
    int code = 0;
    bool open = false;
  };
  std::vector<int> results;
  std::vector<pid_t> openers;
  for (const std::string& path : paths) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      DosFile file;
      Outcome outcome;
      outcome.code = OpenExistingFile(path, file).code();
      outcome.open = file.IsOpen();
      const bool sent = ::write(pipe_fds[1], &outcome, sizeof outcome) ==
                        static_cast<ssize_t>(sizeof outcome);
      ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    results.push_back(pipe_fds[0]);
    openers.push_back(pid);
  }
  std::vector<Outcome> outcomes(std::size(cases));
  // The openers inherited the holders' release ends when they were forked. All of them must be
  // reaped before the first Release, or a holder would not see its pipe end.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(::read(results[i], &outcomes[i], sizeof outcomes[i]),
              static_cast<ssize_t>(sizeof outcomes[i]));
    ::close(results[i]);
    ::waitpid(openers[i], nullptr, 0);
  }
  // Let go last first: a holder keeps the release ends of those started
  // before it, which see their end only once it is gone.
  for (std::size_t i = std::size(cases); i-- > 0;) {
    const char* what = cases[i].what;
    EXPECT_EQ(outcomes[i].code, kAccessDenied) << what;
    EXPECT_FALSE(outcomes[i].open) << what;
    Release(holders[i]);
    DosFile file;
    // The same file opens once its holder is gone, which shows that the lock was the reason for
    // the refusal.
    EXPECT_EQ(OpenExistingFile(paths[i], file), 0) << what << ", released";
    (void)CloseFile(file);
  }
}

// A lock let go within the bounded wait, as a board lets go of a record
// it rewrote, does not refuse the opening.
TEST(OpenExistingFile, LockLetGoWithinTheWaitIsWaitedOut) {
  TempDir dir;
  const std::string path = dir.Path("users.bbs");
  WriteFile(path, std::string(100, 'x'));
  // The holder is forked before the thread starts, so the fork happens while this test has no
  // second thread of its own.
  const LockHolder holder = HoldLock(path, F_WRLCK, 0, 0);
  std::thread release([&holder] {
    ::usleep(300000);
    Release(holder);
  });
  DosFile file;
  EXPECT_EQ(OpenExistingFile(path, file), 0);
  // The thread uses holder by reference, so it must be joined before this scope ends.
  release.join();
  (void)CloseFile(file);
}

TEST(OpenExistingFile, OwnLockDoesNotDenyAccess) {
  TempDir dir;
  const std::string path = dir.Path("users.bbs");
  WriteFile(path, "data");
  const int fd = ::open(path.c_str(), O_RDWR);
  // Zeroed, so start and length are 0 and the lock covers the whole file.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
  DosFile file;
  EXPECT_EQ(OpenExistingFile(path, file), 0);
  (void)CloseFile(file);
  ::close(fd);
}

TEST(FileAccess, ReadStopsAtEndAndWriteStaysInPlace) {
  TempDir dir;
  const std::string path = dir.Path("f");
  WriteFile(path, "0123456789");
  DosFile file;
  ASSERT_EQ(OpenExistingFile(path, file), 0);

  char buffer[8] = {};
  // A value no call here would give, so the check below proves that done was set.
  std::size_t done = 99;
  // Asking for 8 bytes at position 6 of a 10-byte file moves 4 and still returns 0: a short read
  // is told by done, not by the code.
  EXPECT_EQ(ReadAt(file, 6, buffer, 8, done), 0);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buffer, done), "6789");
  EXPECT_EQ(ReadAt(file, 10, buffer, 8, done), 0);
  EXPECT_EQ(done, 0u);

  // Replaces bytes 2 and 3 only, so the size stays 10 and "23" becomes "ab".
  EXPECT_EQ(WriteAt(file, 2, "ab", 2, done), 0);
  EXPECT_EQ(done, 2u);
  std::int64_t size = 0;
  EXPECT_EQ(FileSize(file, size), 0);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(CloseFile(file), 0);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadFile(path), "01ab456789");
}

TEST(FileAccess, OperationsOnAClosedFileAreInvalidHandle) {
  DosFile file;
  char buffer[4];
  std::size_t done = 0;
  std::int64_t size = 0;
  EXPECT_EQ(ReadAt(file, 0, buffer, 4, done), kInvalidHandle);
  EXPECT_EQ(WriteAt(file, 0, buffer, 4, done), kInvalidHandle);
  EXPECT_EQ(FileSize(file, size), kInvalidHandle);
  EXPECT_EQ(CloseFile(file), kInvalidHandle);
}

// EACCES and EAGAIN, the two errors with which fcntl may report a conflicting lock, both map to 5.
TEST(DosErrorFromErrno, MapsSystemErrors) {
  struct Case {
    int error, code;
  };
  // clang-format off
  const Case cases[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3}, {EMFILE, 4},
      {ENFILE, 4}, {EACCES, 5},  {EPERM, 5},        {EISDIR, 5}, {EROFS, 5},
      {ETXTBSY, 5}, {EBUSY, 5},  {EAGAIN, 5},       {EBADF, 6},  {ENOMEM, 8},
      {EIO, 31},   {EINVAL, 31}, {ENOSPC, 31},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromErrno(c.error), c.code) << "errno " << c.error;
  }
}

TEST(RuntimeError, LineShowsTheCodeInThreeDigits) {
  EXPECT_EQ(RuntimeErrorLine(100, "ReadNextRecord"),
            "Runtime error 100 at ReadNextRecord.");
  EXPECT_EQ(RuntimeErrorLine(5, "RewindBase"),
            "Runtime error 005 at RewindBase.");
  EXPECT_EQ(RuntimeErrorLine(42, ""), "Runtime error 042 at .");
}

// What the system keeps of an exit code is its low byte; the end of a
// program within the process is watched in-process (console_test.cc).
TEST(ExitDeathTest, TheSystemKeepsTheCodesLowByte) {
  EXPECT_EXIT(ExitProcess(kNormalEnd), testing::ExitedWithCode(251), "");
  // 256 + 33 is 289, whose low byte is 33.
  EXPECT_EXIT(ExitProcess(256 + 33), testing::ExitedWithCode(33), "");
}

}  // namespace
}  // namespace platform
