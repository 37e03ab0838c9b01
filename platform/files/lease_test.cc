#include "platform/files/lease.h"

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

#include "platform/base/clock.h"
#include "platform/files/openers.h"
#include "platform/files/sharedfile.h"
#include "platform/process/errorline.h"
#include "platform/testing/test_support.h"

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
    (void)CloseFile(file_);
  }

  TempDir dir_;
  std::string path_;
  DosFile file_;
};

// The lease is kept across runs; an open asked for during a run gets in
// once the run's record in hand is stored, one asked for between runs at
// once, and the pass takes the lease again when the opener has gone.
// One run's hold, which must be the lease.
void HoldLeased(const DosFile& file) {
  bool leased = false;
  ASSERT_EQ(HoldForRun(file, true, leased), 0);
  EXPECT_TRUE(leased);
}

TEST_F(LeaseTest, AnOpenerWaitsForTheRunInHandOnly) {
  const long yields = HoldYields();
  HoldLeased(file_);
  EXPECT_EQ(LeaseOn(file_), F_WRLCK);
  EndRunHold(file_);
  HoldLeased(file_);  // still held: no call to make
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
  EXPECT_EQ(HoldYields(), yields + 1);
  // Taken again once the opener has closed the file, within the wait.
  const std::int64_t asked = MonotonicMs();
  HoldLeased(file_);
  EXPECT_GE(MonotonicMs() - asked, 50);
  EXPECT_EQ(LeaseOn(file_), F_WRLCK);
  EXPECT_TRUE(during.Finished());
  EndRunHold(file_);

  OtherProcess between(path_, "dosbox", O_RDWR, 0);
  EXPECT_LT(between.WaitOpen(), 500);
  EXPECT_TRUE(between.Finished());
  EXPECT_EQ(LeaseOn(file_), F_UNLCK);
  EXPECT_EQ(HoldYields(), yields + 2);
  HoldLeased(file_);
  EXPECT_EQ(LeaseOn(file_), F_WRLCK);
  ReleaseHold(file_);
  EXPECT_EQ(LeaseOn(file_), F_UNLCK);
  EXPECT_EQ(HoldYields(), yields + 2);
}

// While the hold is kept, an opener waits for its end however many runs it
// lasts; ending it answers the ask as a run's end does.
TEST_F(LeaseTest, AKeptHoldMakesTheOpenerWaitForItsEnd) {
  HoldLeased(file_);
  KeepHold();
  OtherProcess opener(path_, "dosbox", O_RDWR, 0);
  // The opener's ask cuts a pause short: the time is waited out whole.
  const std::int64_t until = MonotonicMs() + 150;
  while (MonotonicMs() < until) PauseMs(1);
  EXPECT_FALSE(HoldWanted());
  EndRunHold(file_);
  HoldLeased(file_);
  EndRunHold(file_);
  const long yields = HoldYields();
  EndKeepHold();
  EXPECT_EQ(HoldYields(), yields + 1);
  const std::int64_t waited = opener.WaitOpen();
  EXPECT_GE(waited, 140);
  EXPECT_TRUE(opener.Finished());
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
  HoldLeased(file_);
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

TEST_F(LeaseTest, AWriterThatStaysIsRefusedByNameAfterTheWait) {
  OtherProcess board(path_, "dosbox", O_RDWR, 10000);
  ASSERT_GE(board.WaitOpen(), 0);
  bool leased = true;
  const std::int64_t asked = MonotonicMs();
  const Status held = HoldForRun(file_, true, leased);
  EXPECT_EQ(held, kAccessDenied);
  EXPECT_GE(MonotonicMs() - asked, kLockWaitMs);
  EXPECT_EQ(held.reason(),
            "open in dosbox, pid " + std::to_string(board.pid()));
  EXPECT_TRUE(OthersMayWrite(file_));
}

// A process that only reads cannot write the file, and another of our
// programs keeps to the locks: beside either the run goes on at once,
// without a lease.
TEST_F(LeaseTest, BesideAReaderOrOneOfOurProgramsTheRunGoesOnWithoutALease) {
  const struct {
    const char* command;
    int flags;
  } kOthers[] = {{"less", O_RDONLY}, {"stylebatch", O_RDWR}};
  for (const auto& other : kOthers) {
    OtherProcess process(path_, other.command, other.flags, 10000);
    ASSERT_GE(process.WaitOpen(), 0);
    bool leased = true;
    const std::int64_t asked = MonotonicMs();
    EXPECT_EQ(HoldForRun(file_, true, leased), 0) << other.command;
    EXPECT_LT(MonotonicMs() - asked, 1000) << other.command;
    EXPECT_FALSE(leased) << other.command;
    EXPECT_EQ(LeaseOn(file_), F_UNLCK) << other.command;
    EXPECT_FALSE(OthersMayWrite(file_)) << other.command;
    EndRunHold(file_);
    ReleaseHold(file_);
  }
}

// Where the system grants no lease (here: the file is not this user's), a
// writer that can be seen is waited for at the first run of a round, and
// refused by name when it stays; the runs after it go on at once, whoever
// opens the file meanwhile (the pass's check is for what they write).
TEST(LeaseWithout, WritersThatCanBeSeenAreWaitedForAtTheStartOfARound) {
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
              bool leased = true;
              OtherProcess before(path, "dosbox", O_RDWR, 300);
              if (before.WaitOpen() < 0) return 11;
              const std::int64_t asked = MonotonicMs();
              if (!HoldForRun(file, true, leased).ok() || leased) return 12;
              const std::int64_t waited = MonotonicMs() - asked;
              if (waited < 200 || waited > 2000) return 13;
              if (::fcntl(file.fd, F_GETLEASE) != F_UNLCK) return 14;
              EndRunHold(file);
              OtherProcess after(path, "dosbox", O_RDWR, 10000);
              if (after.WaitOpen() < 0) return 15;
              const std::int64_t next = MonotonicMs();
              if (!HoldForRun(file, false, leased).ok()) return 16;
              if (MonotonicMs() - next > 100) return 17;
              EndRunHold(file);
              if (!OthersMayWrite(file)) return 18;
              // A look that found no one to wait for stands for a while.
              PauseMs(2 * kOpenerPollMs);
              const Status refused = HoldForRun(file, true, leased);
              if (refused != kAccessDenied) return 19;
              const std::string named =
                  "open in dosbox, pid " + std::to_string(after.pid());
              return refused.reason() == named ? 0 : 20;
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
  (void)CloseFile(file);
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
    (void)CloseFile(file);
    const std::int64_t asked = MonotonicMs();
    const Status refused =
        OpenExistingFile(path, file, OpenWait::kLocksAndWriters);
    EXPECT_EQ(refused, kAccessDenied);
    EXPECT_GE(MonotonicMs() - asked, kLockWaitMs);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(refused.reason(),
              "open in dosbox, pid " + std::to_string(board.pid()));
  }
  EXPECT_EQ(OpenExistingFile(path, file, OpenWait::kLocksAndWriters), 0);
  (void)CloseFile(file);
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
        (void)OpenExistingFile(path, file, OpenWait::kLeases);
        bool leased = false;
        (void)HoldForRun(file, true, leased);
        ::kill(::getpid(), SIGIO);
        PauseMs(1000);
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGIO), "");
}

}  // namespace
}  // namespace platform
