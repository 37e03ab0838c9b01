/*
 * Builds undo records in memory, reads them back with ReadUndoRecord and checks what comes out or
 * why they are refused. RunBlock makes a run's bytes; MakeRecord sets such blocks after UndoStart,
 * renews the tally after each and notes where they start. The tests then cut, flip or extend the
 * bytes at those places, or put an older tally over the newer one. The last test stands apart and
 * checks the file names that UndoFileName makes.
 */
#include "userbase/undorecord.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "userbase/undowriter.h"

namespace {

// A change as a run's block takes it.
struct Edit {
  std::int64_t record;
  int field;
  // Both start with the field's length byte and must be equally long, as Add writes only the size
  // of `before`.
  std::string before;
  std::string after;
};

Edit Change(std::int64_t record, int field, std::string before,
            std::string after) {
  return {record, field, std::move(before), std::move(after)};
}

std::string RunBlock(int round, const std::vector<Edit>& edits) {
  UndoRunBlock block;
  block.Start(round);
  for (const Edit& e : edits) block.Add(e.record, e.field, e.before, e.after);
  // Copied, since Framed gives a view into `block`, which ends with this function.
  return std::string(block.Framed());
}

UndoHeader Header() {
  UndoHeader header;
  header.base = "/srv/board/USERS.BBS";
  header.volume = 0x0102030405060708;
  header.index = 77;
  header.base_size = 3 * static_cast<std::int64_t>(kRecordSize);
  header.began_ns = 1798000000123456789;
  header.made_by = "stylebatch /6 /N";
  return header;
}

const std::vector<Edit> kFirstRun = {
    Change(0, 0, "\x08McDonald", "\x08Mcdonald"),
    Change(2, 2, "\x03McD", "\x03Mcd"),
};
const std::vector<Edit> kSecondRun = {
    Change(300, 1, "\x05ZORRO", "\x05Zorro"),
};

// A record as the writer leaves it: the start, then each block followed by
// the tally that counts it; `sealed` adds the end.
struct Made {
  std::string bytes;
  // From MakeRecord: the start of the first run, of the second, then of the end block. Unsealed,
  // the third is the end of the bytes; sealed, a fourth is.
  std::vector<std::size_t> block_starts;
};
Made MakeRecord(bool sealed) {
  Made made;
  made.bytes = UndoStart(Header());
  made.block_starts.push_back(made.bytes.size());
  auto add = [&](const std::string& block, bool end) {
    made.bytes += block;
    // The new tally has the 16 bytes of the old, so the starts noted so far stay right.
    made.bytes.replace(kUndoTallyOffset, 16, UndoTally(made.bytes.size(), end));
    made.block_starts.push_back(made.bytes.size());
  };
  add(RunBlock(0, kFirstRun), false);
  add(RunBlock(1, kSecondRun), false);
  if (sealed) add(UndoEndBlock(3, 2), true);
  return made;
}

TEST(UndoRecordTest, ReadsBackWhatWasWritten) {
  for (const bool sealed : {true, false}) {
    UndoRecord record;
    ASSERT_EQ(ReadUndoRecord(MakeRecord(sealed).bytes, record), 0) << sealed;
    const UndoHeader want = Header();
    EXPECT_EQ(record.header.base, want.base);
    EXPECT_EQ(record.header.volume, want.volume);
    EXPECT_EQ(record.header.index, want.index);
    EXPECT_EQ(record.header.base_size, want.base_size);
    EXPECT_EQ(record.header.began_ns, want.began_ns);
    EXPECT_EQ(record.header.made_by, want.made_by);
    ASSERT_EQ(record.changes.size(), 3u);
    EXPECT_EQ(record.changes[1].record, 2);
    EXPECT_EQ(record.changes[1].field, 2);
    EXPECT_EQ(record.Before(record.changes[1]), "\x03McD");
    EXPECT_EQ(record.After(record.changes[1]), "\x03Mcd");
    EXPECT_EQ(record.changes[2].record, 300);
    EXPECT_EQ(record.runs, 2u);
    EXPECT_EQ(record.sealed, sealed);
    EXPECT_FALSE(record.last_run_cut);
  }
}

// What a killed pass can leave past its tally: one block, whole (written
// and flushed before the tally caught up) or cut short while it was
// written (its run stored nothing, so its changes are not needed).
TEST(UndoRecordTest, TakesTheOneBlockAKilledPassLeftPastItsTally) {
  const Made made = MakeRecord(false);
  // This tally counts only up to the second run, so that run's block lies past it, as if the pass
  // had ended before the tally was renewed.
  const std::string behind = UndoTally(made.block_starts[1], false);
  std::string whole = made.bytes;
  whole.replace(kUndoTallyOffset, 16, behind);
  UndoRecord record;
  ASSERT_EQ(ReadUndoRecord(whole, record), 0);
  EXPECT_EQ(record.changes.size(), 3u);
  EXPECT_FALSE(record.last_run_cut);

  // The second run's block has 39 bytes: 12 of frame, 5 of round and count, and a change of 10 + 6
  // + 6. Cuts after 1 and 8 bytes leave less than a frame; those after 15, 22, 29 and 36 leave a
  // length that reaches past the end. Either way the first run's 2 changes stay.
  for (std::size_t cut = made.block_starts[1] + 1; cut < made.block_starts[2];
       cut += 7) {
    ASSERT_EQ(ReadUndoRecord(whole.substr(0, cut), record), 0) << cut;
    EXPECT_EQ(record.changes.size(), 2u);
    EXPECT_TRUE(record.last_run_cut);
    EXPECT_FALSE(record.sealed);
  }
  // Its end written and flushed, its tally not yet: a pass that ended well.
  std::string ended = MakeRecord(true).bytes;
  // The starts in `made` fit this record too, as both are built from the same header and runs. The
  // tally says 0 for the end, which is found in the block past it.
  ended.replace(kUndoTallyOffset, 16, UndoTally(made.block_starts[2], false));
  ASSERT_EQ(ReadUndoRecord(ended, record), 0);
  EXPECT_TRUE(record.sealed);
}

TEST(UndoRecordTest, RefusesWhatIsNotAWholeRecord) {
  const Made sealed = MakeRecord(true);
  const Made open = MakeRecord(false);
  // These are the starts of the first run, the second run and the end block.
  const std::size_t head = sealed.block_starts[0];
  const std::size_t run = sealed.block_starts[1];
  const std::size_t end = sealed.block_starts[2];
  auto flip = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
  };
  // Each reason is a part of the text expected in the refusal. The flipped length grows from 51 to
  // 8243, so its block passes the tally's count before its checksum is looked at. The blocks added
  // past the tally have matching checksums, so it is their contents that get the miscounting end,
  // field 3 and the 27-byte change refused.
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } kCases[] = {
      {"a text file", "Name,Location\r\n", "not an undo record"},
      {"empty", "", "not an undo record"},
      {"a later version",
       "Namesmith undo record 2\r\n\x1a" + sealed.bytes.substr(26),
       "an undo record of another version"},
      {"cut in its tally", sealed.bytes.substr(0, 30),
       "cut short: its tally is not whole"},
      {"cut in its header", sealed.bytes.substr(0, head + 20),
       "cut short: it holds"},
      {"cut in a run it counts", sealed.bytes.substr(0, run + 5),
       "cut short: it holds"},
      {"cut between two blocks it counts", sealed.bytes.substr(0, end),
       "cut short: it holds"},
      {"its tally flipped", flip(sealed.bytes, kUndoTallyOffset + 1),
       "damaged: its tally"},
      {"its header flipped", flip(sealed.bytes, 60),
       "does not match its checksum"},
      {"a run flipped", flip(sealed.bytes, run - 3),
       "does not match its checksum"},
      {"its end flipped", flip(sealed.bytes, end + 9),
       "does not match its checksum"},
      {"a block's length flipped", flip(sealed.bytes, head + 5), "damaged: "},
      {"bytes after its end", sealed.bytes + "x", "after its end"},
      {"a block after its end", sealed.bytes + RunBlock(0, kSecondRun),
       "after its end"},
      {"two blocks past its tally",
       open.bytes + RunBlock(0, kSecondRun) + RunBlock(0, kSecondRun),
       "more than one block past"},
      {"an end that miscounts", open.bytes + UndoEndBlock(2, 2),
       "its end does not count"},
      {"a change of no field",
       open.bytes + RunBlock(0, {Change(1, 3, "\x01x", "\x01X")}),
       "a change that cannot be"},
      {"a change wider than its field",
       open.bytes + RunBlock(0, {Change(1, 1, std::string(27, 'a'),
                                        std::string(27, 'A'))}),
       "a change that cannot be"},
  };
  for (const auto& c : kCases) {
    UndoRecord record;
    const platform::Status read = ReadUndoRecord(c.bytes, record);
    EXPECT_EQ(read, platform::kInvalidData) << c.what;
    EXPECT_NE(read.reason().find(c.reason), std::string::npos)
        << c.what << ": " << read.reason();
  }
}

// A change holds the field's bytes from its length byte to the end of the
// longer text and of every byte that changed, before and after.
TEST(UndoRecordTest, AChangeCoversBothTextsAndEveryByteThatChanged) {
  auto record = [](std::string name, std::uint8_t length) {
    RecordBuffer r;
    // The filler stands for bytes past the text, which a change leaves out unless one of them
    // changed.
    r.bytes.fill('#');
    r.bytes[0] = length;
    std::copy(name.begin(), name.end(), r.bytes.begin() + 1);
    return r;
  };
  RecordBuffer tail = record("ab", 2);
  // The length byte is byte 0, so this change has 21 bytes: the length, the 2 letters, 17 fillers
  // and this one.
  tail.bytes[20] = 'x';
  // An empty `was` means that no change is expected. The literals are split after the length byte
  // where a and b follow, as these are hex digits and would join the escape.
  const struct {
    const char* what;
    RecordBuffer before, after;
    std::string was, now;
  } kCases[] = {
      {"the same", record("Same", 4), record("Same", 4), "", ""},
      {"a letter", record("McDonald", 8), record("Mcdonald", 8), "\x08McDonald",
       "\x08Mcdonald"},
      // A length byte past the width: the pass cut it to the width.
      {"cut to the width", record(std::string(35, 'a'), 200),
       record(std::string(35, 'A'), 35), "\xC8" + std::string(35, 'a'),
       "\x23" + std::string(35, 'A')},
      {"a byte past both texts", record("ab", 2), tail,
       "\x02"
       "ab" +
           std::string(18, '#'),
       "\x02"
       "ab" +
           std::string(17, '#') + "x"},
  };
  for (const auto& c : kCases) {
    UndoRunBlock block;
    block.Start(0);
    block.AddField(5, 0, c.before, c.after);
    if (c.was.empty()) {
      EXPECT_EQ(block.changes(), 0u) << c.what;
      continue;
    }
    // Past the tally, as the last block of a killed pass.
    UndoRecord read;
    ASSERT_EQ(
        ReadUndoRecord(UndoStart(Header()) + std::string(block.Framed()), read),
        0)
        << c.what;
    ASSERT_EQ(read.changes.size(), 1u) << c.what;
    EXPECT_EQ(read.changes[0].record, 5) << c.what;
    EXPECT_EQ(read.Before(read.changes[0]), c.was) << c.what;
    EXPECT_EQ(read.After(read.changes[0]), c.now) << c.what;
  }
}

// The name takes the base's last directory, if there is one, its file name, the date, the time and
// the number in three digits, so 7 becomes 007. Both kinds of slash part the path, a root or a
// drive gives no directory, and the space and the byte 0x81 become underscores.
TEST(UndoRecordTest, IsNamedForTheBaseAndTheTime) {
  const platform::CivilTime at{2026, 12, 23, 14, 25, 1};
  const struct {
    const char* base;
    const char* name;
  } kCases[] = {
      {"/srv/board/USERS.BBS", "board-USERS.BBS-20261223-142501-007.undo"},
      {"C:\\RA\\USERS.BBS", "RA-USERS.BBS-20261223-142501-007.undo"},
      {"C:\\USERS.BBS", "USERS.BBS-20261223-142501-007.undo"},
      {"/USERS.BBS", "USERS.BBS-20261223-142501-007.undo"},
      {"/srv/Bo\x81rd two/users.bbs",
       "Bo_rd_two-users.bbs-20261223-142501-007.undo"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UndoFileName(c.base, at, 7), c.name) << c.base;
  }
}

}  // namespace
