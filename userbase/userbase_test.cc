/*
 * Exercises the user base routines on real files in a scratch directory: opening, reading,
 * rewinding, closing, and passes that rewrite the name, location and handle of fixed-size records.
 * The routines share the globals UserBase, UserRecord and RecordNo, so what one test leaves open
 * would reach the next. A typical test builds records with MakeRecord, writes them to path_, opens
 * the base, runs a pass and compares the file byte for byte with records built from the same
 * seeds. Operations expected to end the program go through RunToEnd, which hands back the exit
 * code, screen text and error text.
 */
#include "userbase/userbase.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process/errorline.h"
#include "platform/testing/test_support.h"
#include "stylekit/styles.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::string;

// Every byte of a record differs from its neighbours and letters occur
// throughout, so a stray write or a style applied past a field shows.
Bytes Filler(int seed) {
  Bytes record(kRecordSize, '\0');
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    // The factor 31 is odd, so the values repeat only after 256 bytes; the seed shifts the whole
    // pattern by 7, which makes records with nearby seeds differ at each position. Seed 0 starts
    // with 65, 96, 127.
    record[i] = static_cast<char>((i * 31 + std::size_t(seed) * 7 + 65) & 255);
  }
  return record;
}

// Stores a length byte followed by the characters, and leaves the filler behind them as it was.
// The replaced span is as long as the text, so the record keeps its size. The field width is not
// checked here: callers must pass text that fits.
void PutField(Bytes& record, FieldLayout field, const std::string& text) {
  record[field.offset] = static_cast<char>(text.size());
  record.replace(field.offset + 1, text.size(), text);
}

Bytes MakeRecord(int seed, const std::string& name, const std::string& location,
                 const std::string& handle) {
  Bytes record = Filler(seed);
  PutField(record, kNameField, name);
  PutField(record, kLocationField, location);
  PutField(record, kHandleField, handle);
  return record;
}

using test_support::Ended;
using test_support::ReadFile;
using test_support::RunToEnd;
using test_support::RunUnprivileged;
using test_support::WriteFile;

// Gives each test its own directory and a path for the base. The file itself is not created, which
// the tests of failing opens rely on.
class UserBaseTest : public testing::Test {
 protected:
  UserBaseTest() : dir_(scratch_.path()), path_(scratch_.Path("USERS.BBS")) {}
  // UserBase outlives the fixture, so an opening left by a test is closed here. The check is
  // needed because CloseBase on a closed base ends the program with code 103.
  ~UserBaseTest() override {
    if (UserBase.file.IsOpen()) CloseBase();
  }

  // Declared first because dir_ and path_ are initialised from it.
  test_support::TempDir scratch_;
  std::string dir_;
  std::string path_;
};

// A pass as both programs make it: each record handed on, changed, and
// written back.
void StylePass(StyleFunction style,
               std::vector<std::int64_t>* numbers = nullptr) {
  RecordPass(
      [&](RecordBuffer& record) {
        record.SetName(style(record.Name()));
        record.SetLocation(style(record.Location()));
        record.SetHandle(style(record.Handle()));
      },
      [&] {
        // RecordNo counts from 0 and already names the current record when this callback runs, so
        // three records give 0, 1, 2.
        if (numbers) numbers->push_back(RecordNo);
      });
}

TEST_F(UserBaseTest, EmptyBaseIsAtEndAtOnce) {
  WriteFile(path_, "");
  ASSERT_EQ(OpenBase(path_), 0);
  EXPECT_EQ(RecordNo, -1);
  // With no record to read, the end is reached while RecordNo still has its starting value of -1,
  // and a pass must leave both that and the file's length alone.
  EXPECT_TRUE(BaseAtEnd());
  StylePass(UpcaseText);
  EXPECT_EQ(RecordNo, -1);
  EXPECT_EQ(fs::file_size(path_), 0u);
}

TEST_F(UserBaseTest, PassRewritesOnlyTheCharactersOfTheFields) {
  const Bytes before =
      MakeRecord(0, "Amazing User", "ZORRO", "McDonald") +
      MakeRecord(1, "john o'neil-smith", "", "123abc def") +
      MakeRecord(2, std::string(35, 'q'), "Jos\x82 M\x81ller", "");
  // The same seeds give the same filler, so the two images differ only in the case of field
  // letters. EliteText is expected to lower the vowels and raise the other letters here, and to
  // leave digits, punctuation and the bytes 0x81 and 0x82 alone.
  const Bytes after =
      MakeRecord(0, "aMaZiNG uSeR", "ZoRRo", "MCDoNaLD") +
      MakeRecord(1, "JoHN o'NeiL-SMiTH", "", "123aBC DeF") +
      MakeRecord(2, std::string(35, 'Q'), "JoS\x82 M\x81LLeR", "");
  WriteFile(path_, before);
  ASSERT_EQ(OpenBase(path_), 0);
  std::vector<std::int64_t> numbers;
  StylePass(EliteText, &numbers);
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{0, 1, 2}));
  const Bytes result = ReadFile(path_);
  ASSERT_EQ(result.size(), 3 * kRecordSize);
  // Compared byte by byte so that a failure names the record and the offset within it, instead of
  // printing two binary strings.
  for (std::size_t i = 0; i < result.size(); ++i) {
    ASSERT_EQ(result[i], after[i])
        << "record " << i / kRecordSize << ", byte " << i % kRecordSize;
  }
}

TEST_F(UserBaseTest, TrailingPartialRecordEndsThePassWithCode100) {
  const Bytes records = MakeRecord(0, "one", "", "") +
                        MakeRecord(1, "two", "", "") +
                        MakeRecord(2, "three", "", "");
  const Bytes tail = Filler(9).substr(0, 100);
  WriteFile(path_, records + tail);
  const Ended ended = RunToEnd([&] {
    ASSERT_EQ(OpenBase(path_), 0);
    StylePass(UpcaseText);
  });
  EXPECT_EQ(ended.code, platform::kDiskReadError);
  EXPECT_EQ(ended.screen, "Runtime error 100 at ReadNextRecord.\n");
  EXPECT_EQ(ended.error,
            platform::FailureLine(
                100, {{path_, "the file ends part-way through a record"}}) +
                "\n");
  const Bytes result = ReadFile(path_);
  ASSERT_EQ(result.size(), 3 * kRecordSize + 100);
  // The third record must already be stored in its new form when the partial one ends the program;
  // changes made before the failure are not lost. The 100 stray bytes stay as they were.
  EXPECT_EQ(result.substr(2 * kRecordSize, 6), "\x05THREE");
  EXPECT_EQ(result.substr(3 * kRecordSize), tail);
}

TEST_F(UserBaseTest, DamagedLengthByteIsReadLongAndStoredCut) {
  Bytes record = MakeRecord(0, "", "Loc", "");
  // The length byte claims 40 (0x28) characters where the name holds 35. Those 40 run over the
  // location's length byte and "Loc", at offsets 36 to 39, and the "x" at 40. The literals are
  // split because a hex escape would otherwise swallow the following letters a to f.
  record.replace(0, 41,
                 "\x28"
                 "abcdefghijklmnopqrstuvwxyzabcdefghi"
                 "\x03Loc"
                 "x");
  WriteFile(path_, record);
  ASSERT_EQ(OpenBase(path_), 0);
  RecordPass(
      [&](RecordBuffer& in_pass) {
        // Reading trusts the damaged length, so the callback sees all 40 characters, including
        // part of the next field.
        EXPECT_EQ(in_pass.Name(), record.substr(1, 40));
        in_pass.SetName(UpcaseText(in_pass.Name()));
      },
      [] {});
  Bytes expected = record;
  // Storing cuts to 35 (0x23) characters, so the location keeps its lower-case letters although
  // the upcased text covered them.
  expected.replace(0, 36,
                   "\x23"
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHI");
  EXPECT_EQ(ReadFile(path_), expected);
}

TEST(RecordBuffer, FieldReadsNoFurtherThanTheRecord) {
  RecordBuffer record;
  constexpr FieldLayout kNearTheEnd{1000, 35};
  record.bytes[kNearTheEnd.offset] = 255;
  // The characters start at 1001, after the length byte, so the record's end limits the read to
  // kRecordSize - 1001 characters, not the claimed 255 nor the width of 35.
  EXPECT_EQ(record.Field(kNearTheEnd).size(), kRecordSize - 1001);
}

TEST(RecordBuffer, SetFieldCutsToWidthAndKeepsTheTail) {
  RecordBuffer record;
  record.bytes.fill('#');
  record.SetName("abcdef");
  record.SetName("XY");
  EXPECT_EQ(record.Name(), "XY");
  EXPECT_EQ(record.bytes[3], 'c');  // old characters after the length stay
  record.SetLocation(std::string(40, 'L'));
  EXPECT_EQ(record.Location(), std::string(25, 'L'));
  // The field takes one length byte and 25 characters, so offset 26 is the first byte past it and
  // must keep its '#'.
  EXPECT_EQ(record.bytes[kLocationField.offset + 26], '#');
  record.SetLocation("");
  EXPECT_EQ(record.Location(), "");
  // Storing an empty text only sets the length to 0; the old characters remain behind it.
  EXPECT_EQ(record.bytes[kLocationField.offset + 1], 'L');
}

TEST_F(UserBaseTest, OpenFailuresReportTheCodeAndCreateNothing) {
  EXPECT_EQ(OpenBase(path_), platform::kFileNotFound);
  EXPECT_FALSE(UserBase.file.IsOpen());
  EXPECT_EQ(OpenBase(dir_ + "/nodir/USERS.BBS"), platform::kPathNotFound);
  EXPECT_EQ(OpenBase(dir_), platform::kAccessDenied);
  EXPECT_FALSE(UserBase.file.IsOpen());
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(fs::exists(dir_ + "/nodir"));
}

TEST_F(UserBaseTest, PathIsCutTo79Characters) {
  // A directory name that makes the path exactly 79 characters, with a file
  // of that name; the same path with more characters opens it too.
  std::string path = dir_ + "/";
  // The directory name plus its slash must be shorter than 79 characters, or the subtraction would
  // wrap round.
  path += std::string(79 - path.size(), 'p');
  WriteFile(path, "");
  // Uncut, this path would treat a regular file as a directory and fail to open, so success shows
  // that the cut happened.
  EXPECT_EQ(OpenBase(path + "/more"), 0);
  EXPECT_EQ(UserBase.path, path);
}

TEST_F(UserBaseTest, ReadOnlyBaseIsAccessDeniedAndUnchanged) {
  const Bytes content = MakeRecord(0, "Name", "Here", "Handle");
  WriteFile(path_, content);
  ::chmod(path_.c_str(), 0444);
  // Run without privileges because root may write to a file whatever its mode bits say, and the
  // open would then succeed.
  EXPECT_EQ(RunUnprivileged([&] { return OpenBase(path_).code(); }),
            platform::kAccessDenied);
  EXPECT_EQ(ReadFile(path_), content);
}

// Counts the entries Linux lists for this process. The descriptor used for the listing is counted
// too, so only differences between two calls mean anything.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST_F(UserBaseTest, OpeningAgainClosesTheEarlierOpening) {
  WriteFile(path_, MakeRecord(0, "a", "", ""));
  const int before = OpenDescriptors();
  ASSERT_EQ(OpenBase(path_), 0);
  ReadNextRecord();
  ASSERT_EQ(OpenBase(path_), 0);
  EXPECT_EQ(OpenDescriptors(), before + 1);
  EXPECT_EQ(RecordNo, -1);
  EXPECT_FALSE(BaseAtEnd());
  // A failed open also gives up the earlier opening: the descriptor count drops back to where it
  // began.
  EXPECT_EQ(OpenBase(path_ + ".missing"), platform::kFileNotFound);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(UserBaseTest, RewindAfterCloseReopensAtTheFirstRecord) {
  WriteFile(path_,
            MakeRecord(0, "first", "", "") + MakeRecord(1, "second", "", ""));
  ASSERT_EQ(OpenBase(path_), 0);
  ReadNextRecord();
  ReadNextRecord();
  EXPECT_EQ(UserRecord.Name(), "second");
  CloseBase();
  EXPECT_FALSE(UserBase.file.IsOpen());
  // After CloseBase there is no open file to seek in, so the rewind has to open the base again by
  // the path kept in UserBase.
  RewindBase();
  EXPECT_EQ(RecordNo, -1);
  ReadNextRecord();
  EXPECT_EQ(RecordNo, 0);
  EXPECT_EQ(UserRecord.Name(), "first");
}

TEST_F(UserBaseTest, RewindOfAVanishedFileEndsTheProgramWithItsCode) {
  WriteFile(path_, "");
  ASSERT_EQ(OpenBase(path_), 0);
  // The open descriptor would still work after the name is gone; the failure shows that RewindBase
  // goes back to the name even while the base is open.
  fs::remove(path_);
  const Ended ended = RunToEnd(RewindBase);
  EXPECT_EQ(ended.code, platform::kFileNotFound);
  EXPECT_EQ(ended.screen, "Runtime error 002 at RewindBase.\n");
  EXPECT_EQ(ended.error,
            platform::FailureLine(2, {{path_, "no such file"}}) + "\n");
}

TEST_F(UserBaseTest, OperationsOnAClosedBaseEndWithCode103) {
  WriteFile(path_, MakeRecord(0, "a", "", ""));
  // Set by hand because nothing is opened here, yet the error line must name the base.
  UserBase.path = path_;
  const struct {
    const char* place;
    void (*operation)();
  } kCases[] = {
      {"BaseAtEnd", [] { BaseAtEnd(); }},
      {"ReadNextRecord", ReadNextRecord},
      {"CloseBase", CloseBase},
  };
  for (const auto& c : kCases) {
    const Ended ended = RunToEnd(c.operation);
    EXPECT_EQ(ended.code, platform::kFileNotOpen) << c.place;
    EXPECT_EQ(ended.screen,
              "Runtime error 103 at " + std::string(c.place) + ".\n")
        << c.place;
    EXPECT_EQ(
        ended.error,
        platform::FailureLine(103, {{path_, "the file is not open"}}) + "\n")
        << c.place;
  }
  EXPECT_EQ(ReadFile(path_), MakeRecord(0, "a", "", ""));
}

// Records past 32,767 are read and written back at their own places; the
// records of a sparse base that need no change are not written, so its
// holes stay holes.
TEST_F(UserBaseTest, RecordsBeyond32768AreWrittenBackAtTheirPositions) {
  constexpr std::int64_t kRecords = 32770;
  {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(::ftruncate(fd, kRecords * kRecordSize), 0);
    for (std::int64_t n : {32767, 32768, 32769}) {
      // Seven bytes: the length 6, then "n" and five digits. The other records stay all zero, so
      // their names are empty and upcasing changes nothing.
      const std::string name = "\x06n" + std::to_string(n);
      ASSERT_EQ(::pwrite(fd, name.data(), name.size(), n * kRecordSize), 7);
    }
    ::close(fd);
  }
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  ASSERT_EQ(OpenBase(path_), 0);
  RecordPass(
      [](RecordBuffer& record) { record.SetName(UpcaseText(record.Name())); },
      [] {});
  EXPECT_EQ(RecordNo, kRecords - 1);
  const Bytes result = ReadFile(path_);
  ASSERT_EQ(result.size(), kRecords * kRecordSize);
  for (std::int64_t n : {32767, 32768, 32769}) {
    EXPECT_EQ(result.substr(n * kRecordSize, 7), "\x06N" + std::to_string(n))
        << n;
  }
  EXPECT_EQ(result.substr(32766 * kRecordSize, kRecordSize),
            Bytes(kRecordSize, '\0'));
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  // Zeros written into a hole read back the same as the hole, so the contents alone can't show a
  // needless write; the count of allocated blocks can.
  EXPECT_EQ(after.st_blocks, before.st_blocks);
}

// A base replaced under its name (a copy renamed over it) or removed while a
// pass rewrites it: the pass ends with 32 and says which, before it stores a
// record into a file no longer under that name; the file now under the name
// keeps what it had.
TEST_F(UserBaseTest, ABaseReplacedOrRemovedDuringAPassEndsItWith32) {
  const struct {
    const char* what;
    bool replace;
    std::int64_t at;  // the record whose change callback does it
    const char* reason;
  } cases[] = {
      {"replaced in the first run", true, 5, "replaced by another process"},
      {"removed in the first run", false, 5, "removed by another process"},
      {"replaced in the last run", true, 290, "replaced by another process"},
  };
  Bytes base;
  for (int i = 0; i < 300; ++i) base += MakeRecord(i, "name", "place", "h");
  for (const auto& c : cases) {
    WriteFile(path_, base);
    const std::string copy = dir_ + "/COPY.BBS";
    // Made afresh for each case, since the rename uses the copy up.
    WriteFile(copy, base);
    const Ended ended = RunToEnd([&] {
      (void)OpenBase(path_);
      RecordPass(
          [](RecordBuffer& record) {
            record.SetName(UpcaseText(record.Name()));
          },
          [&] {
            if (RecordNo != c.at) return;
            if (c.replace) {
              fs::rename(copy, path_);
            } else {
              fs::remove(path_);
            }
          });
    });
    EXPECT_EQ(ended.code, platform::kSharingViolation) << c.what;
    EXPECT_EQ(ended.screen, "Runtime error 032 at ReadNextRecord.\n") << c.what;
    EXPECT_EQ(ended.error,
              platform::FailureLine(
                  32, {{path_, std::string(c.reason) + " during the pass"}}) +
                  "\n")
        << c.what;
    if (c.replace) {
      // The file now under the name must still hold the lower-case names, which shows that no
      // changed record was written into it.
      EXPECT_EQ(ReadFile(path_), base) << c.what;
    }
  }
}

// The base named by a relative name, as stylebatch names it, whose folder is
// renamed away during the pass (and, once, a copy of the folder put in its
// place): the pass holds to the folder it started in by its full name, so
// it ends with 32 rather than following the folder or restyling the copy.
TEST_F(UserBaseTest, ABoardFolderRenamedDuringAPassEndsItWith32) {
  const struct {
    const char* what;
    bool copy_in_place;
    const char* reason;
  } cases[] = {
      {"renamed away", false, "removed by another process during the pass"},
      {"renamed away, a copy put in its place", true,
       "replaced by another process during the pass"},
  };
  Bytes base;
  for (int i = 0; i < 600; ++i) base += MakeRecord(i, "name", "place", "h");
  const fs::path board = fs::path(dir_) / "board";
  const fs::path moved = fs::path(dir_) / "moved";
  const fs::path before = fs::current_path();
  for (const auto& c : cases) {
    fs::remove_all(board);
    // The previous case left the renamed folder here, and a rename onto a folder that is not empty
    // fails.
    fs::remove_all(moved);
    fs::create_directory(board);
    WriteFile((board / "USERS.BBS").string(), base);
    // The working directory follows a renamed folder, so "USERS.BBS" looked up again during the
    // pass would find the file in its new place.
    fs::current_path(board);
    const Ended ended = RunToEnd([&] {
      ASSERT_EQ(OpenBase("USERS.BBS"), 0);
      RecordPass(
          [](RecordBuffer& record) {
            record.SetName(UpcaseText(record.Name()));
          },
          [&] {
            if (RecordNo != 5) return;
            fs::rename(board, moved);
            if (c.copy_in_place) {
              fs::create_directory(board);
              WriteFile((board / "USERS.BBS").string(), base);
            }
          });
    });
    // Step back out before the next case deletes and recreates the folder.
    fs::current_path(before);
    EXPECT_EQ(ended.code, platform::kSharingViolation) << c.what;
    // The message gives the base's name as it was passed to OpenBase, not the full name the pass
    // holds to.
    EXPECT_EQ(ended.error,
              platform::FailureLine(32, {{"USERS.BBS", c.reason}}) + "\n")
        << c.what;
    if (c.copy_in_place) {
      EXPECT_EQ(ReadFile((board / "USERS.BBS").string()), base) << c.what;
    }
  }
}

}  // namespace
