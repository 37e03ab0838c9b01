#include "platform/lease.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/errorline.h"
#include "platform/test_support.h"

namespace platform {
namespace {

using test_support::OtherProcess;
using test_support::TempDir;
using test_support::WriteFile;

int LeaseOn(const DosFile& file) { return ::fcntl(file.fd, F_GETLEASE); }

class LeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Path("users.bbs");
    WriteFile(path_, std::string(4096, 'x'));
    ASSERT_EQ(OpenExistingFile(path_, file_, OpenWait::kLeases), 0);
  }
  void TearDown() override {
    ReleaseHold(file_);
    CloseFile(file_);
  }

  TempDir dir_;
  std::string path_;
  DosFile file_;
};

// The lease is kept across runs; an open asked for during a run gets in
// once the run's record in hand is stored, one asked for between runs at
// once, and the pass takes the lease again when the opener has gone.
TEST_F(LeaseTest, AnOpenerWaitsForTheRunInHandOnly) {
  std::string reason;
  ASSERT_EQ(HoldForRun(file_, reason), 0);
  EXPECT_EQ(LeaseOn(file_), F_WRLCK);
  EndRunHold(file_);
  ASSERT_EQ(HoldForRun(file_, reason), 0);  // still held: no call to make
  EXPECT_EQ(LeaseOn(file_), F_WRLCK);

  OtherProcess during(path_, "dosbox", O_RDWR, 200);
  const std::int64_t deadline = MonotonicMs() + 2000;
  while (!HoldWanted() && MonotonicMs() < deadline) PauseMs(1);
  ASSERT_TRUE(HoldWanted());
  PauseMs(100);  // the record in hand
  EndRunHold(file_);
  const std::int64_t waited = during.WaitOpen();
  EXPECT_GE(waited, 90);
  EXPECT_LT(waited, 1000);
  // Taken again once the opener has closed the file, within the wait.
  const std::int64_t asked = MonotonicMs();
  ASSERT_EQ(HoldForRun(file_, reason), 0);
  EXPECT_GE(MonotonicMs() - asked, 50);
  EXPECT_EQ(LeaseOn(file_), F_WRLCK);
  EXPECT_TRUE(during.Finished());
  EndRunHold(file_);

  OtherProcess between(path_, "dosbox", O_RDWR, 0);
  EXPECT_LT(between.WaitOpen(), 500);
  EXPECT_TRUE(between.Finished());
  EXPECT_EQ(LeaseOn(file_), F_UNLCK);
  ASSERT_EQ(HoldForRun(file_, reason), 0);
  EXPECT_EQ(LeaseOn(file_), F_WRLCK);
  ReleaseHold(file_);
  EXPECT_EQ(LeaseOn(file_), F_UNLCK);
}

// A SIGIO as the system sends it (a positive code), naming a descriptor
// that is not the base's, as an emulator may hand a lease break over.
void SendSystemSigio(int named_fd) {
  siginfo_t info{};
  info.si_signo = SIGIO;
  info.si_code = POLL_MSG;
  info.si_fd = named_fd;
  ASSERT_EQ(
      ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), SIGIO, &info),
      0);
}

// The lease itself, not the descriptor the signal names, tells whether a
// system SIGIO is a break: one that comes while the lease is held and not
// being broken asks for nothing, and a break is heard whatever descriptor
// its signal names.
TEST_F(LeaseTest, ABreakIsTakenFromTheLeaseNotFromTheSignal) {
  std::string reason;
  ASSERT_EQ(HoldForRun(file_, reason), 0);
  SendSystemSigio(file_.fd);
  EXPECT_FALSE(HoldWanted());
  EXPECT_EQ(LeaseOn(file_), F_WRLCK);

  // The break's own signal is held back and taken out of the way; the one
  // the pass gets names descriptor 64.
  sigset_t io, before;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  ::sigprocmask(SIG_BLOCK, &io, &before);
  OtherProcess opener(path_, "dosbox", O_RDWR, 0);
  const timespec wait{2, 0};
  EXPECT_EQ(::sigtimedwait(&io, nullptr, &wait), SIGIO);
  SendSystemSigio(64);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  EXPECT_TRUE(HoldWanted());
  EndRunHold(file_);
  EXPECT_GE(opener.WaitOpen(), 0);
  EXPECT_TRUE(opener.Finished());
}

TEST_F(LeaseTest, AnOpenerThatStaysIsRefusedByNameAfterTheWait) {
  OtherProcess board(path_, "dosbox", O_RDWR, 10000);
  ASSERT_GE(board.WaitOpen(), 0);
  std::string reason;
  const std::int64_t asked = MonotonicMs();
  EXPECT_EQ(HoldForRun(file_, reason), kAccessDenied);
  EXPECT_GE(MonotonicMs() - asked, kLockWaitMs);
  EXPECT_EQ(reason, "open in dosbox, pid " + std::to_string(board.pid()));
}

TEST_F(LeaseTest, BesideAnotherOfOurProgramsTheRunGoesOnWithoutALease) {
  OtherProcess pass(path_, "stylebatch", O_RDWR, 10000);
  ASSERT_GE(pass.WaitOpen(), 0);
  std::string reason;
  const std::int64_t asked = MonotonicMs();
  EXPECT_EQ(HoldForRun(file_, reason), 0);
  EXPECT_LT(MonotonicMs() - asked, 1000);
  EXPECT_EQ(LeaseOn(file_), F_UNLCK);
}

// Where the system grants no lease (here: the file is not this user's), a
// writer that can be seen is waited for before the first run; one that
// turns up after runs were stored without a lease ends the pass at once,
// since it may write back what it read before them.
TEST(LeaseWithout, WritersThatCanBeSeenAreWaitedForOrEndThePass) {
  TempDir dir;
  const std::string path = dir.Path("users.bbs");
  WriteFile(path, std::string(4096, 'x'));
  ::chmod(path.c_str(), 0666);
  EXPECT_EQ(test_support::RunUnprivileged([&path] {
              // As a process started by that user: its own may look into it
              // (a change of user made it undumpable).
              ::prctl(PR_SET_DUMPABLE, 1);
              DosFile file;
              if (OpenExistingFile(path, file, OpenWait::kLeases) != 0) {
                return 10;
              }
              std::string reason;
              OtherProcess before(path, "dosbox", O_RDWR, 300);
              if (before.WaitOpen() < 0) return 11;
              const std::int64_t asked = MonotonicMs();
              if (HoldForRun(file, reason) != 0) return 12;
              const std::int64_t waited = MonotonicMs() - asked;
              if (waited < 200 || waited > 2000) return 13;
              if (::fcntl(file.fd, F_GETLEASE) != F_UNLCK) return 14;
              EndRunHold(file);
              OtherProcess after(path, "dosbox", O_RDWR, 10000);
              if (after.WaitOpen() < 0) return 15;
              PauseMs(2 * kOpenerPollMs);
              const std::int64_t refused = MonotonicMs();
              if (HoldForRun(file, reason) != kAccessDenied) return 16;
              if (MonotonicMs() - refused > 1000) return 17;
              const std::string named =
                  "open in dosbox, pid " + std::to_string(after.pid());
              return reason == named ? 0 : 18;
            }),
            0);
}

TEST(OpeningBesideOthers, AReadLeaseIsWaitedOutLikeALock) {
  TempDir dir;
  const std::string path = dir.Path("users.bbs");
  WriteFile(path, std::string(4096, 'x'));
  OtherProcess server(path, "smbd", O_RDONLY, 500, /*read_lease=*/true);
  ASSERT_GE(server.WaitOpen(), 0);
  const std::int64_t asked = MonotonicMs();
  DosFile file;
  EXPECT_EQ(OpenExistingFile(path, file, OpenWait::kLeases), 0);
  const std::int64_t waited = MonotonicMs() - asked;
  EXPECT_GE(waited, 400);
  EXPECT_LT(waited, kLockWaitMs);
  CloseFile(file);
}

// The user base is refused while another process keeps it open for
// writing; a reader, or a writer of a file opened for less, is no reason.
TEST(OpeningBesideOthers, AWriterThatStaysRefusesTheUserBaseByName) {
  TempDir dir;
  const std::string path = dir.Path("users.bbs");
  WriteFile(path, std::string(4096, 'x'));
  OtherProcess reader(path, "backup", O_RDONLY, 20000);
  ASSERT_GE(reader.WaitOpen(), 0);
  DosFile file;
  {
    OtherProcess board(path, "dosbox", O_RDWR, 20000);
    ASSERT_GE(board.WaitOpen(), 0);
    EXPECT_EQ(OpenExistingFile(path, file), 0);
    CloseFile(file);
    const std::int64_t asked = MonotonicMs();
    std::string reason;
    EXPECT_EQ(OpenExistingFile(path, file, OpenWait::kLocksAndWriters, &reason),
              kAccessDenied);
    EXPECT_GE(MonotonicMs() - asked, kLockWaitMs);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(reason, "open in dosbox, pid " + std::to_string(board.pid()));
  }
  EXPECT_EQ(OpenExistingFile(path, file, OpenWait::kLocksAndWriters), 0);
  CloseFile(file);
}

// A SIGIO another process sends is no lease break: it ends the program as
// it would have.
TEST(LeaseDeathTest, ASigioSentByAProcessStillEndsTheProgram) {
  TempDir dir;
  const std::string path = dir.Path("users.bbs");
  WriteFile(path, std::string(4096, 'x'));
  EXPECT_EXIT(
      {
        DosFile file;
        OpenExistingFile(path, file, OpenWait::kLeases);
        std::string reason;
        HoldForRun(file, reason);
        ::kill(::getpid(), SIGIO);
        PauseMs(1000);
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGIO), "");
}

}  // namespace
}  // namespace platform
