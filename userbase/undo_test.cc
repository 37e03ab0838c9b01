// The undo record of a pass, as RecordPass keeps it where NAMESMITH_UNDO
// names a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/errorline.h"
#include "platform/test_support.h"
#include "stylekit/styles.h"
#include "userbase/undorecord.h"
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
    EXPECT_EQ(replayed.substr(at, change.before.size()), change.before);
    replayed.replace(at, change.after.size(), change.after);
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

}  // namespace
