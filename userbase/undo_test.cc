// The undo record of a pass, as RecordPass keeps it where NAMESMITH_UNDO
// names a folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/errorline.h"
#include "platform/testing/test_support.h"
#include "stylekit/styles.h"
#include "userbase/undorecord.h"
#include "userbase/undorestore.h"
#include "userbase/userbase.h"

namespace {

namespace fs = std::filesystem;

using test_support::Ended;
using test_support::ReadFile;
using test_support::RunToEnd;
using test_support::WriteFile;

std::string Record(const std::string& name, const std::string& location,
                   const std::string& handle, char fill) {
  RecordBuffer record;
  record.bytes.fill(static_cast<std::uint8_t>(fill));
  record.SetName(name);
  record.SetLocation(location);
  record.SetHandle(handle);
  return std::string(record.bytes.begin(), record.bytes.end());
}

// A base whose records need the style in some fields and not in others.
const std::string kBase = Record("McDonald", "Old MacFarm", "McD", 'a') +
                          Record("ZORRO", "", "FOX", 'b') +
                          Record("Lower", "Case", "Only", 'c');

void NameCasePass() {
  RecordPass(
      [](RecordBuffer& record) {
        record.SetName(NameCaseText(record.Name()));
        record.SetLocation(NameCaseText(record.Location()));
        record.SetHandle(NameCaseText(record.Handle()));
      },
      [] {});
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().string());
  }
  return names;
}

class UndoRecordOfAPass : public testing::Test {
 protected:
  UndoRecordOfAPass()
      : path_(scratch_.Path("USERS.BBS")), folder_(scratch_.Path("undo")) {
    fs::create_directory(folder_);
    WriteFile(path_, kBase);
  }
  ~UndoRecordOfAPass() override {
    ::unsetenv("NAMESMITH_UNDO");
    if (UserBase.file.IsOpen()) CloseBase();
  }

  test_support::TempDir scratch_;
  std::string path_;
  std::string folder_;
};

TEST_F(UndoRecordOfAPass, HoldsEveryChangeAndNamesItsBase) {
  // Unset, or set to nothing: no record.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value != nullptr) ::setenv("NAMESMITH_UNDO", value, 1);
    WriteFile(path_, kBase);
    ASSERT_EQ(OpenBase(path_), 0);
    NameCasePass();
    CloseBase();
    EXPECT_TRUE(fs::is_empty(folder_));
  }
  WriteFile(path_, kBase);
  ::setenv("NAMESMITH_UNDO", folder_.c_str(), 1);
  ASSERT_EQ(OpenBase(path_), 0);
  NameCasePass();
  const std::string after = ReadFile(path_);
  ASSERT_NE(after, kBase);
  const std::vector<std::string> made = Listing(folder_);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(made[0].find("-USERS.BBS-"), std::string::npos) << made[0];
  UndoRecord record;
  ASSERT_EQ(ReadUndoRecord(ReadFile(made[0]), record), 0);
  EXPECT_TRUE(record.sealed);
  EXPECT_EQ(record.header.base, path_);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(record.header.volume, static_cast<std::uint64_t>(info.st_dev));
  EXPECT_EQ(record.header.index, static_cast<std::uint64_t>(info.st_ino));
  EXPECT_EQ(record.header.base_size, static_cast<std::int64_t>(kBase.size()));
  // Each change, laid over the base as it was, gives the base after the
  // pass; and every byte that differs is in one.
  std::string replayed = kBase;
  for (const UndoChange& change : record.changes) {
    const std::size_t at =
        static_cast<std::size_t>(change.record) * kRecordSize +
        UndoFieldLayout(change.field).offset;
    EXPECT_EQ(replayed.substr(at, change.count), record.Before(change));
    replayed.replace(at, change.count, record.After(change));
  }
  EXPECT_EQ(replayed, after);
  // Record 0's three fields and record 1's Name and Handle; record 2 is in
  // the style already, record 1's Location empty.
  EXPECT_EQ(record.changes.size(), 5u);
}

// A folder this user may not write, and a full disk, are the end-to-end
// tests' (tests/e2e/undo_test.py, tests/safety/disk_test.py).
TEST_F(UndoRecordOfAPass,
       AFolderItCannotBeMadeInEndsThePassWithNothingWritten) {
  WriteFile(scratch_.Path("plain"), "");
  const struct {
    std::string folder;
    const char* reason;
  } kCases[] = {
      {scratch_.Path("missing"), "no such directory"},
      {scratch_.Path("plain"), "not a directory"},
  };
  for (const auto& c : kCases) {
    ::setenv("NAMESMITH_UNDO", c.folder.c_str(), 1);
    const Ended ended = RunToEnd([&] {
      ASSERT_EQ(OpenBase(path_), 0);
      NameCasePass();
    });
    EXPECT_EQ(ended.code, platform::kPathNotFound) << c.folder;
    EXPECT_EQ(ended.screen, "Runtime error 003 at WriteUndoRecord.\n");
    EXPECT_EQ(ended.error, platform::FailureLine(platform::kPathNotFound,
                                                 {{c.folder, c.reason}}) +
                               "\n");
    EXPECT_EQ(ReadFile(path_), kBase) << c.folder;
  }
  EXPECT_TRUE(fs::is_empty(folder_));
}

// The record of the only pass in the folder.
UndoRecord OnlyRecord(const std::string& folder) {
  UndoRecord record;
  const std::vector<std::string> made = Listing(folder);
  EXPECT_EQ(made.size(), 1u);
  if (made.size() == 1) {
    EXPECT_EQ(ReadUndoRecord(ReadFile(made[0]), record), 0);
  }
  return record;
}

RestoreCounts Restore(const UndoRecord& record) {
  const platform::Status opened = OpenBaseOfRecord(record.header);
  EXPECT_EQ(opened, 0) << opened.reason();
  return RestorePass(record, [](unsigned, unsigned) {});
}

void ExpectCounts(const RestoreCounts& counts, std::int64_t restored,
                  std::int64_t left, std::int64_t gone, std::int64_t already) {
  EXPECT_EQ(counts.restored, restored);
  EXPECT_EQ(counts.left, left);
  EXPECT_EQ(counts.gone, gone);
  EXPECT_EQ(counts.already, already);
}

// What the board wrote since the pass stays: a restyled field it changed,
// the bytes outside the fields, a record it added. The rest comes back as
// it was before the pass, and a second restore finds it so.
TEST_F(UndoRecordOfAPass, RestorePutsBackOnlyWhatStillHoldsThePasssText) {
  ::setenv("NAMESMITH_UNDO", folder_.c_str(), 1);
  ASSERT_EQ(OpenBase(path_), 0);
  NameCasePass();
  CloseBase();
  const UndoRecord record = OnlyRecord(folder_);
  std::string board = ReadFile(path_);
  board.replace(0, 7, "\x06Ronald");
  board[500] = 'Z';
  board += Record("NEW CALLER", "", "", 'd');
  WriteFile(path_, board);
  std::string want = kBase;
  want.replace(0, 7, "\x06Ronald");
  want[500] = 'Z';
  want += Record("NEW CALLER", "", "", 'd');
  std::vector<std::int64_t> shown;
  const platform::Status opened = OpenBaseOfRecord(record.header);
  ASSERT_EQ(opened, 0) << opened.reason();
  ExpectCounts(
      RestorePass(record,
                  [&](unsigned restored, unsigned left) {
                    shown.push_back(RecordNo * 100 + static_cast<std::int64_t>(
                                                         restored * 10 + left));
                  }),
      4, 1, 0, 0);
  EXPECT_EQ(ReadFile(path_), want);
  // Record 0: Location and Handle restored, Name left; record 1: Name and
  // Handle restored.
  EXPECT_EQ(shown, (std::vector<std::int64_t>{0 + 60 + 1, 100 + 50}));
  ExpectCounts(Restore(record), 0, 1, 0, 4);
  EXPECT_EQ(ReadFile(path_), want);
}

// A pass's check restyles again what another process wrote back; a record
// may hold a field's changes of both rounds, and the newest one that fits
// decides.
TEST_F(UndoRecordOfAPass, TheNewestChangeOfAFieldThatFitsDecides) {
  const struct {
    const char* holds;
    const char* after;
    std::int64_t restored, left, already;
  } kCases[] = {
      {"Mcdonald", "McDONALD", 1, 0, 0},  // the second round's text
      {"McDONALD", "McDONALD", 0, 0, 1},  // as the board wrote it back
      {"McDonald", "McDonald", 0, 0, 1},  // the text before the pass
      {"McdONald", "McDONALD", 1, 0, 0},  // a store cut by SIGKILL
      {"Mcdonnell", "Mcdonnell", 0, 1, 0},
  };
  for (const auto& c : kCases) {
    const std::string name(c.holds);
    WriteFile(path_, Record(name, "", "", 'a') + Record("x", "", "", 'b'));
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    UndoHeader header;
    header.base = path_;
    header.volume = static_cast<std::uint64_t>(info.st_dev);
    header.index = static_cast<std::uint64_t>(info.st_ino);
    UndoRunBlock first, check;
    first.Start(0);
    first.Add(0, 0, "\x08McDonald", "\x08Mcdonald");
    first.Add(7, 0, "\x01x", "\x01X");  // past the base's end now
    check.Start(1);
    check.Add(0, 0, "\x08McDONALD", "\x08Mcdonald");
    std::string bytes = UndoStart(header) + std::string(first.Framed());
    bytes.replace(kUndoMagic.size(), 16, UndoTally(bytes.size(), false));
    UndoRecord record;
    ASSERT_EQ(ReadUndoRecord(bytes + std::string(check.Framed()), record), 0);
    ExpectCounts(Restore(record), c.restored, c.left, 1, c.already);
    EXPECT_EQ(ReadFile(path_).substr(0, kRecordSize),
              Record(c.after, "", "", 'a'))
        << c.holds;
  }
}

// Beside a process that keeps the lease away by reading, one that writes
// without a lock: an old text written back over a store, and a text
// changed between the fetch and the store. The pass's check restyles both
// again and records that too; the restore puts back the first as it was
// before the pass and the second as the board wrote it.
TEST_F(UndoRecordOfAPass, TheChecksChangesAreRecordedAndPutBack) {
  std::string base;
  for (int n = 0; n < 10; ++n) {
    base += Record("caller " + std::to_string(n), "", "", 'a');
  }
  WriteFile(path_, base);
  test_support::OtherProcess reader(path_, "less", O_RDONLY, 20000);
  ASSERT_GE(reader.WaitOpen(), 0);
  ::setenv("NAMESMITH_UNDO", folder_.c_str(), 1);
  const int node = ::open(path_.c_str(), O_RDWR);
  ASSERT_GE(node, 0);
  ASSERT_EQ(OpenBase(path_), 0);
  RecordPass(
      [](RecordBuffer& record) { record.SetName(NameCaseText(record.Name())); },
      [&] {
        if (RecordNo != 5) return;
        const std::string old = Record("caller 1", "", "", 'a').substr(0, 9);
        ASSERT_EQ(::pwrite(node, old.data(), old.size(), 1 * kRecordSize), 9);
        ASSERT_EQ(::pwrite(node, "\x04JACK", 5, 7 * kRecordSize), 5);
      });
  ::close(node);
  CloseBase();
  const UndoRecord record = OnlyRecord(folder_);
  std::vector<int> changes_of_1_and_7;
  for (const UndoChange& change : record.changes) {
    if (change.record == 1 || change.record == 7) {
      changes_of_1_and_7.push_back(static_cast<int>(change.record));
    }
  }
  EXPECT_EQ(changes_of_1_and_7, (std::vector<int>{1, 7, 1, 7}));
  EXPECT_EQ(ReadFile(path_).substr(7 * kRecordSize, 5), "\x04Jack");
  ExpectCounts(Restore(record), 10, 0, 0, 0);
  std::string want = base;
  want.replace(7 * kRecordSize, 5, "\x04JACK");
  EXPECT_EQ(ReadFile(path_), want);
}

TEST_F(UndoRecordOfAPass, ARestoreTakesOnlyTheFileTheRecordWasMadeOn) {
  ::setenv("NAMESMITH_UNDO", folder_.c_str(), 1);
  ASSERT_EQ(OpenBase(path_), 0);
  NameCasePass();
  CloseBase();
  const UndoRecord record = OnlyRecord(folder_);
  // A copy renamed over the base, as a packer leaves it.
  const std::string copy = scratch_.Path("copy");
  fs::copy_file(path_, copy);
  fs::rename(copy, path_);
  const std::string replaced = ReadFile(path_);
  const platform::Status replaced_open = OpenBaseOfRecord(record.header);
  EXPECT_EQ(replaced_open, platform::kSharingViolation);
  EXPECT_EQ(replaced_open.reason(),
            "not the file the undo record was made on: another file has its "
            "name now");
  fs::remove(path_);
  EXPECT_EQ(OpenBaseOfRecord(record.header), platform::kFileNotFound);
  EXPECT_FALSE(UserBase.file.IsOpen());
  WriteFile(path_, replaced);
}

}  // namespace
