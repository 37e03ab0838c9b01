#include "platform/files/sharedpass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/files/lease.h"
#include "platform/testing/test_support.h"

namespace platform {
namespace {

using test_support::OtherProcess;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

constexpr std::size_t kUnit = 64;
// The stretch of each unit the work changes: its first 16 bytes.
constexpr Span kText[] = {{0, 16}};

// Units of lower-case text the work upper-cases, with a mark byte past the
// text that belongs to whoever else writes the file.
std::string Units(std::size_t count, char letter = 'a') {
  std::string units;
  for (std::size_t i = 0; i < count; ++i) {
    std::string unit(kUnit, '.');
    std::fill_n(unit.begin(), 16, letter);
    units += unit;
  }
  return units;
}

// Where two files' bytes first differ, for a failure's message.
::testing::AssertionResult SameBytes(const std::string& got,
                                     const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure()
         << "sizes " << got.size() << " and " << want.size()
         << ", first difference in unit " << at / kUnit << " at byte "
         << at % kUnit << ": got \"" << got.substr(at / kUnit * kUnit, kUnit)
         << "\", want \"" << want.substr(at / kUnit * kUnit, kUnit) << "\"";
}

// The work of a pass that upper-cases the text of every unit, calling
// `during` after each unit it stores in the first round (with the unit's
// number) and counting the units it stores in each round.
struct UpperWork : PassWork {
  std::function<void(std::int64_t)> during;
  std::vector<int> stored_in_round;

  Status Work(PassRun& run) override {
    if (run.start() == 0) stored_in_round.push_back(0);
    std::vector<std::string> before(run.units(), std::string(kUnit, '\0'));
    std::vector<std::string> after(run.units());
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < run.units(); ++i) {
      Status fetched = run.Fetch(i, before[i].data());
      if (!fetched.ok()) return fetched;
      after[i] = before[i];
      std::transform(after[i].begin(), after[i].begin() + 16, after[i].begin(),
                     [](char c) { return static_cast<char>(std::toupper(c)); });
      if (after[i] != before[i]) changed.push_back(i);
    }
    Status prepared = run.Prepare(changed);
    if (!prepared.ok()) return prepared;
    for (const std::size_t i : changed) {
      Status stored = run.Store(
          i, reinterpret_cast<const unsigned char*>(before[i].data()),
          reinterpret_cast<const unsigned char*>(after[i].data()), kText);
      if (!stored.ok()) return stored;
      ++stored_in_round.back();
      if (!run.checking() && during) {
        during(run.start() / static_cast<std::int64_t>(kUnit) +
               static_cast<std::int64_t>(i));
      }
      if (run.Wanted()) {
        run.Done(i + 1);
        break;
      }
    }
    return Ok();
  }
};

class SharedPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Path("users.bbs");
    WriteFile(path_, Units(1000));
  }
  // Runs the pass over the file with the work; the file is opened for it.
  Status Pass(UpperWork& work, int* checks = nullptr) {
    DosFile file;
    EXPECT_EQ(OpenExistingFile(path_, file, OpenWait::kLeases), 0);
    SharedPass pass(file, path_, kUnit);
    Status ended = pass.Run(work);
    if (checks != nullptr) *checks = pass.checks();
    (void)CloseFile(file);
    return ended;
  }
  // A write to unit n's bytes [offset, offset + text.size()), through a
  // descriptor of its own, as a board's node makes it.
  void NodeWrite(std::int64_t n, std::size_t offset, const std::string& text) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(),
                       n * static_cast<std::int64_t>(kUnit) +
                           static_cast<off_t>(offset)),
              static_cast<ssize_t>(text.size()));
    ::close(fd);
  }

  TempDir dir_;
  std::string path_;
};

// With the lease held from the first run to the last, nobody else can have
// written the file: the pass ends without a check.
TEST_F(SharedPassTest, ALeaseHeldThroughoutNeedsNoCheck) {
  UpperWork work;
  int checks = -1;
  ASSERT_EQ(Pass(work, &checks), 0);
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(work.stored_in_round, std::vector<int>{1000});
  EXPECT_TRUE(SameBytes(ReadFile(path_), Units(1000, 'A')));
}

// A reader keeps the lease from the pass but is no reason to wait: the pass
// goes on at once, checks once, finds everything as it should be and ends.
TEST_F(SharedPassTest, BesideAReaderThePassGoesOnAndChecksOnce) {
  OtherProcess reader(path_, "less", O_RDONLY, 20000);
  ASSERT_GE(reader.WaitOpen(), 0);
  UpperWork work;
  int checks = -1;
  const std::int64_t started = MonotonicMs();
  ASSERT_EQ(Pass(work, &checks), 0);
  EXPECT_LT(MonotonicMs() - started, 2000);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(work.stored_in_round, (std::vector<int>{1000, 0}));
  EXPECT_TRUE(SameBytes(ReadFile(path_), Units(1000, 'A')));
}

// Beside a process that writes without any lock (here one that keeps the
// lease away by reading, while this process writes through a descriptor of
// its own): a byte of the board's is never undone, a text written back
// over the pass's store is restyled by the check, and a text changed
// between the fetch and the store is left to the check too.
TEST_F(SharedPassTest, WritesOfOthersSurviveAndUndoneTextsAreRedone) {
  OtherProcess reader(path_, "less", O_RDONLY, 20000);
  ASSERT_GE(reader.WaitOpen(), 0);
  UpperWork work;
  work.during = [&](std::int64_t n) {
    if (n == 10) {
      NodeWrite(9, 40, "board");   // a unit already stored
      NodeWrite(11, 40, "board");  // one fetched and not yet stored
      NodeWrite(3, 0, "aaaa");     // an old text written back
      NodeWrite(12, 0, "bbbb");    // a text changed before its store
    }
  };
  int checks = -1;
  ASSERT_EQ(Pass(work, &checks), 0);
  EXPECT_EQ(checks, 2);
  ASSERT_EQ(work.stored_in_round.size(), 3u);
  EXPECT_EQ(work.stored_in_round[1], 2);  // units 3 and 12 again
  EXPECT_EQ(work.stored_in_round[2], 0);
  std::string want = Units(1000, 'A');
  want.replace(9 * kUnit + 40, 5, "board");
  want.replace(11 * kUnit + 40, 5, "board");
  want.replace(12 * kUnit, 4, "BBBB");
  EXPECT_TRUE(SameBytes(ReadFile(path_), want));
}

// Another process that opens the file (waiting for that as the system
// makes it), writes `text` at `at`, and closes it: a board's node writing
// back a record it read before.
pid_t NodeProcess(const std::string& path, off_t at, const std::string& text) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (int fd = 3; fd < 256; ++fd) ::close(fd);
    ::signal(SIGIO, SIG_IGN);
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) ::_exit(1);
    const bool written = ::pwrite(fd, text.data(), text.size(), at) ==
                         static_cast<ssize_t>(text.size());
    ::close(fd);
    ::_exit(written ? 0 : 2);
  }
  return child;
}

// A process that opens the file during the pass gets it once the unit in
// hand is stored; a text it writes back over a store then is redone by the
// check.
TEST_F(SharedPassTest, AnOpenerThatWritesBackAnOldTextIsCaughtByTheCheck) {
  UpperWork work;
  pid_t node = -1;
  work.during = [&](std::int64_t n) {
    // The node read unit 2 before the pass stored it, and writes it back.
    // The pass goes on once the node asks for the file.
    if (n != 300) return;
    node = NodeProcess(path_, 2 * kUnit, "aaaa");
    const std::int64_t deadline = MonotonicMs() + 5000;
    while (!HoldWanted() && MonotonicMs() < deadline) PauseMs(1);
  };
  int checks = -1;
  ASSERT_EQ(Pass(work, &checks), 0);
  ASSERT_GT(node, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(node, &status, 0), node);
  EXPECT_EQ(status, 0);
  EXPECT_GE(checks, 1);
  EXPECT_TRUE(SameBytes(ReadFile(path_), Units(1000, 'A')));
}

// A file that another process keeps rewriting through every check ends the
// pass with its own code and reason.
TEST_F(SharedPassTest, AFileStillRewrittenAfterTheChecksEnds170) {
  OtherProcess reader(path_, "less", O_RDONLY, 20000);
  ASSERT_GE(reader.WaitOpen(), 0);
  std::atomic<bool> writing{true};
  std::thread node([&] {
    const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
    while (writing) {
      if (::pwrite(fd, "aaaa", 4, 5 * kUnit) != 4) break;
      PauseMs(1);
    }
    ::close(fd);
  });
  UpperWork work;
  const Status ended = Pass(work);
  writing = false;
  node.join();
  EXPECT_EQ(ended, kStillChanging);
  EXPECT_EQ(ended.reason(),
            "still being rewritten by another process after 5 checks");
}

}  // namespace
}  // namespace platform
