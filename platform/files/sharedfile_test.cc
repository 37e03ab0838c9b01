#include "platform/files/sharedfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/sharedpass.h"
#include "platform/process/signals.h"
#include "platform/terminal/terminal.h"
#include "platform/testing/test_support.h"

namespace platform {
namespace {

class ScratchFile {
 public:
  explicit ScratchFile(std::size_t size) {
    path_ = test_support::ScratchPattern("sharedfile_test");
    const int fd = ::mkstemp(path_.data());
    const std::string bytes(size, 'o');
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(size));
    ::close(fd);
    EXPECT_EQ(OpenExistingFile(path_, file_), 0);
  }
  ~ScratchFile() {
    if (file_.IsOpen()) (void)CloseFile(file_);
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  DosFile& file() { return file_; }
  std::int64_t Size() const {
    struct stat info {};
    ::stat(path_.c_str(), &info);
    return info.st_size;
  }
  std::string Bytes() const {
    std::string bytes(static_cast<std::size_t>(Size()), '\0');
    const int fd = ::open(path_.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return bytes;
  }

 private:
  std::string path_;
  DosFile file_;
};

enum class Kind { kPosix, kOfd, kFlock };

// Takes a lock of the kind on bytes [start, start + length) through a file
// description of its own, as another process would (each kind conflicts
// with this program's locks across file descriptions, within one process
// too). Returns the descriptor; closing it releases the lock.
int HoldLock(const std::string& path, Kind kind, off_t start, off_t length) {
  const int fd = ::open(path.c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  int taken = -1;
  switch (kind) {
    case Kind::kPosix: taken = ::fcntl(fd, F_SETLK, &lock); break;
    case Kind::kOfd: taken = ::fcntl(fd, F_OFD_SETLK, &lock); break;
    case Kind::kFlock: taken = ::flock(fd, LOCK_EX | LOCK_NB); break;
  }
  EXPECT_EQ(taken, 0);
  return fd;
}

// A record of 'n' stored whole over the 'o' a scratch file holds, as a pass
// stores a record whose every byte changed.
Status StoreWhole(FileWindow& window, std::int64_t at) {
  const std::string before(1016, 'o');
  const std::string after(1016, 'n');
  const Span whole[] = {{0, 1016}};
  int left = 0;
  return StoreChanged(
      window, at, reinterpret_cast<const unsigned char*>(before.data()),
      reinterpret_cast<const unsigned char*>(after.data()), whole, left);
}

// A record stored from `bytes`, read as both what was fetched and what is to
// be stored: the store reads every byte of it.
Status StoreFrom(FileWindow& window, const unsigned char* bytes) {
  const Span whole[] = {{0, 1016}};
  int left = 0;
  return StoreChanged(window, 0, bytes, bytes, whole, left);
}

std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - since)
      .count();
}

TEST(LockForRewrite, WaitsABoundedTimeForEveryKindOfLock) {
  const struct {
    const char* what;
    Kind kind;
    off_t start, length;
  } cases[] = {
      {"lockf on the whole file", Kind::kPosix, 0, 0},
      {"fcntl on one byte of the range", Kind::kPosix, 2000, 1},
      {"open-file-description lock", Kind::kOfd, 1500, 100},
      {"flock", Kind::kFlock, 0, 0},
  };
  // The cases wait side by side, each on a file of its own.
  std::vector<std::thread> waits;
  for (const auto& c : cases) {
    waits.emplace_back([&c] {
      ScratchFile scratch(4096);
      const int other = HoldLock(scratch.path(), c.kind, c.start, c.length);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(LockForRewrite(scratch.file(), 1016, 2032), kAccessDenied)
          << c.what;
      EXPECT_GE(ElapsedMs(start), kLockWaitMs - 10) << c.what;
      EXPECT_LT(ElapsedMs(start), kLockWaitMs + 1000) << c.what;
      // Giving up holds nothing: the other side can lock again at once.
      ::close(other);
      const int again = HoldLock(scratch.path(), Kind::kOfd, 0, 0);
      ::close(again);
    });
  }
  for (std::thread& wait : waits) wait.join();
}

TEST(LockForRewrite, TakesTheLockOnceTheOtherSideLetsGo) {
  ScratchFile scratch(4096);
  const int other = HoldLock(scratch.path(), Kind::kPosix, 0, 0);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(other);
  });
  EXPECT_EQ(LockForRewrite(scratch.file(), 0, 4096), 0);
  release.join();
  // Held now: another description is kept out of the range and the flock.
  const int probe = ::open(scratch.path().c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 100;
  lock.l_len = 1;
  EXPECT_NE(::fcntl(probe, F_OFD_SETLK, &lock), 0);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
  UnlockForRewrite(scratch.file(), 0, 4096);
  EXPECT_EQ(::fcntl(probe, F_OFD_SETLK, &lock), 0);
  EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
}

// A window opened on a range, then the file cut by someone who ignores the
// locks: stores to what is left land, stores past the new end go nowhere
// and the file stays as short as it was cut.
TEST(FileWindow, StoresNeverLengthenAFileCutShort) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const struct {
    const char* what;
    std::int64_t cut;  // new size
    std::int64_t at;   // store position
    int code;
  } cases[] = {
      {"store within what is left", 3 * page, page + 10, 0},
      {"store into a page cut away", page, 2 * page + 100, kDiskWriteError},
      {"store across the cut", 2 * page, 2 * page - 500, kDiskWriteError},
      {"store wholly past a cut within a page", page + 100, page + 2000, 0},
  };
  for (const auto& c : cases) {
    ScratchFile scratch(static_cast<std::size_t>(4 * page));
    FileWindow window;
    ASSERT_EQ(OpenWindow(scratch.file(), 1016, 3 * page, window), 0);
    ASSERT_NE(window.map, nullptr) << "shared mappings are refused here";
    ASSERT_EQ(::truncate(scratch.path().c_str(), c.cut), 0);
    EXPECT_EQ(StoreWhole(window, c.at), c.code) << c.what;
    CloseWindow(window);
    EXPECT_EQ(scratch.Size(), c.cut) << c.what;
    // A store that meets the cut stores nothing of its span.
    std::string want(static_cast<std::size_t>(c.cut), 'o');
    if (c.at < c.cut && c.code == 0) {
      want.replace(
          static_cast<std::size_t>(c.at),
          static_cast<std::size_t>(std::min<std::int64_t>(1016, c.cut - c.at)),
          std::min<std::int64_t>(1016, c.cut - c.at), 'n');
    }
    EXPECT_EQ(scratch.Bytes(), want) << c.what;
  }
}

TEST(FileWindow, FetchesFromAPlaceCutAwayFail) {
  const long page = ::sysconf(_SC_PAGESIZE);
  ScratchFile scratch(static_cast<std::size_t>(4 * page));
  FileWindow window;
  ASSERT_EQ(OpenWindow(scratch.file(), 0, 4 * page, window), 0);
  char record[1016];
  EXPECT_EQ(FetchAt(window, page, record, sizeof record), 0);
  EXPECT_EQ(std::string(record, sizeof record), std::string(1016, 'o'));
  ASSERT_EQ(::truncate(scratch.path().c_str(), page), 0);
  EXPECT_EQ(FetchAt(window, 2 * page, record, sizeof record), kDiskWriteError);
  CloseWindow(window);
  EXPECT_EQ(scratch.Size(), page);
}

// A bus error that is no fault of a window (here one sent by a process)
// ends the program as any fatal signal does: its reason line, then death by
// the signal, with a window open, after the pass, and before any window.
TEST(FileWindowDeathTest, OtherBusErrorsEndTheProgram) {
  const struct {
    const char* what;
    void (*scene)();
  } cases[] = {
      {"a window open",
       [] {
         ScratchFile scratch(8192);
         FileWindow window;
         (void)OpenWindow(scratch.file(), 0, 4096, window);
         ::raise(SIGBUS);
       }},
      {"the pass over",
       [] {
         ScratchFile scratch(8192);
         struct : PassWork {
           Status Work(PassRun& run) override {
             std::string record(1016, 'n');
             (void)run.Fetch(0, record.data());
             return Ok();
           }
         } work;
         SharedPass pass(scratch.file(), scratch.path(), 1016);
         (void)pass.Run(work);
         ::raise(SIGBUS);
       }},
      {"no window yet",
       [] {
         TakeWindowFaults();
         ::raise(SIGBUS);
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          c.scene();
          std::exit(0);
        },
        testing::KilledBySignal(SIGBUS), "ended by SIGBUS \\(exit code 135\\)")
        << c.what;
  }
}

// The program's handlers, installed after the windows took their faults,
// leave SIGBUS to them: a store into a page cut away is still refused with
// its code, not the program's end.
TEST(FileWindowDeathTest, TheTerminalLeavesBusErrorsToTheWindows) {
  EXPECT_EXIT(
      {
        TakeWindowFaults();
        InstallSignalHandlers();
        const long page = ::sysconf(_SC_PAGESIZE);
        ScratchFile scratch(static_cast<std::size_t>(2 * page));
        FileWindow window;
        (void)OpenWindow(scratch.file(), 0, 2 * page, window);
        if (window.map == nullptr || ::ftruncate(scratch.file().fd, 0) != 0) {
          std::_Exit(2);
        }
        std::_Exit(StoreWhole(window, page) == kDiskWriteError ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A bus error as the system raises it, with the address it reports, sent
// to this thread.
void RaiseFault(void* address) {
  siginfo_t info{};
  info.si_signo = SIGBUS;
  info.si_code = BUS_ADRERR;
  info.si_addr = address;
  ASSERT_EQ(
      ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), SIGBUS, &info),
      0);
}

// The fault handling of a window trusts no address blindly and never lets a
// copy fault forever: an emulator may report the page next to the one that
// faulted, or garbage.
TEST(FileWindow, AFaultReportedAgainAtAPagePutInPlaceTakesTheWholeWindow) {
  // A cross build's tests run under the emulator NAMESMITH_EMULATOR names.
  if (std::getenv("NAMESMITH_EMULATOR") != nullptr) {
    GTEST_SKIP() << "qemu-user cannot deliver a bus error sent as the system's";
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  ScratchFile scratch(static_cast<std::size_t>(4 * page));
  FileWindow window;
  ASSERT_EQ(OpenWindow(scratch.file(), 0, 4 * page, window), 0);
  ASSERT_NE(window.map, nullptr) << "shared mappings are refused here";
  // The same page twice: the second report cannot be true, so no page of
  // the window reaches the file any more, and stores say so.
  RaiseFault(window.map + page + 8);
  RaiseFault(window.map + page + 8);
  EXPECT_EQ(StoreWhole(window, 3 * page - 100), kWriteFault);
  CloseWindow(window);
  EXPECT_EQ(scratch.Bytes(), std::string(4 * page, 'o'));
}

// A fault that goes on after the whole window is out of the file's reach is
// not the window's (here the bytes to store come from a mapping of another
// file that was cut): the program ends by it, and the store does not loop.
TEST(FileWindowDeathTest, AFaultThatOutlastsTheWindowEndsTheProgram) {
  EXPECT_EXIT(
      {
        ScratchFile scratch(8192);
        ScratchFile source(8192);
        void* from =
            ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, source.file().fd, 0);
        if (from == MAP_FAILED || ::ftruncate(source.file().fd, 0) != 0) {
          std::exit(1);
        }
        FileWindow window;
        (void)OpenWindow(scratch.file(), 0, 4096, window);
        (void)StoreFrom(window, static_cast<const unsigned char*>(from));
        std::exit(0);
      },
      testing::KilledBySignal(SIGBUS), "ended by SIGBUS \\(exit code 135\\)");
}

}  // namespace
}  // namespace platform
