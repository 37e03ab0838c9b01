/*
 * Builds the bytes of an undo record in memory and reads such bytes back. Writing goes UndoStart,
 * then for each run an UndoRunBlock (Start, Add or AddField, Framed), then UndoEndBlock, with
 * UndoTally made anew as blocks are added. Reading goes through ReadUndoRecord, which checks the
 * magic and the tally, has TakeBlock check a block's length and checksum, and only then lets
 * TakeIn parse the body. Both directions share kLayouts and the byte order of Put and Reader, so a
 * change to what one writes needs the same change in the other.
 */
#include "userbase/undorecord.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/base/doscodes.h"

namespace {

constexpr FieldLayout kLayouts[kUndoFields] = {kNameField, kLocationField,
                                               kHandleField};
constexpr std::size_t kTallySize = 16;
// The 26 bytes of magic and the 16 of the tally put the first block, the header, at byte 42.
constexpr std::size_t kBlocksOffset = kUndoTallyOffset + kTallySize;
// A block's tag and length before its body, and its checksum after.
constexpr std::size_t kBlockFrame = 12;
constexpr std::string_view kHeadTag = "HEAD";
constexpr std::string_view kRunTag = "RUN ";
constexpr std::string_view kEndTag = "END ";

// CRC-32 as zip and PNG have it (reflected polynomial 0xEDB88320).
std::uint32_t Crc32(std::string_view bytes) {
  // Built on the first call and kept. Entry n is what eight single-bit steps make of n, so a whole
  // byte takes one lookup.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc = table[(crc ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

// Appends the low `bytes` bytes of the value, lowest first: 0x1234 in 2 bytes becomes 34 12.
// Higher bits are dropped, and the buffer allows 8 bytes at most.
void Put(std::string& out, std::uint64_t value, int bytes) {
  char little[8];
  for (int i = 0; i < bytes; ++i) {
    little[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  out.append(little, static_cast<std::size_t>(bytes));
}

void PutText(std::string& out, std::string_view text) {
  // The length has 2 bytes, so a text is cut at 65535. Length and text are cut alike, or the
  // reader would take the rest for the next field.
  const std::size_t size = std::min<std::size_t>(text.size(), 0xFFFF);
  Put(out, size, 2);
  out.append(text.substr(0, size));
}

std::string Framed(std::string_view tag, std::string_view body) {
  std::string block(tag);
  Put(block, body.size(), 4);
  block.append(body);
  Put(block, Crc32(block), 4);
  return block;
}

// Reads numbers and texts off bytes, front to back; once a read runs past
// the end, every later one gives 0 and `ok` stays false.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Number(int bytes) {
    if (!Has(static_cast<std::size_t>(bytes))) return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= std::uint64_t{static_cast<std::uint8_t>(bytes_[at_ + i])}
               << (8 * i);
    }
    at_ += static_cast<std::size_t>(bytes);
    return value;
  }
  std::string Bytes(std::size_t count) {
    if (!Has(count)) return {};
    std::string out(bytes_.substr(at_, count));
    at_ += count;
    return out;
  }
  std::string_view View(std::size_t count) {
    if (!Has(count)) return {};
    const std::string_view out = bytes_.substr(at_, count);
    at_ += count;
    return out;
  }
  std::string Text() { return Bytes(static_cast<std::size_t>(Number(2))); }
  std::size_t at() const { return at_; }
  bool ok() const { return ok_; }
  bool done() const { return at_ == bytes_.size(); }

 private:
  bool Has(std::size_t count) {
    // at_ moves only after this check and so never passes the size: the subtraction cannot wrap,
    // as at_ + count could.
    if (!ok_ || bytes_.size() - at_ < count) ok_ = false;
    return ok_;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

platform::Status Invalid(std::string reason) {
  return platform::Status(platform::kInvalidData, std::move(reason));
}

platform::Status Damaged(const std::string& what) {
  return Invalid("damaged: " + what);
}

std::string AtByte(std::size_t at) { return " at byte " + std::to_string(at); }

platform::Status ReadHeader(std::string_view body, UndoHeader& header) {
  Reader in(body);
  bool layout_same = in.Number(4) == kRecordSize;
  for (const FieldLayout& field : kLayouts) {
    // The read stands left of the && so that it is made even after a mismatch. Skipped, it would
    // leave the volume and what follows to be read from the wrong place.
    layout_same = in.Number(2) == field.offset && layout_same;
    layout_same = in.Number(1) == field.width && layout_same;
  }
  header.volume = in.Number(8);
  header.index = in.Number(8);
  header.base_size = static_cast<std::int64_t>(in.Number(8));
  header.began_ns = static_cast<std::int64_t>(in.Number(8));
  header.base = in.Text();
  header.made_by = in.Text();
  if (!in.ok() || !in.done()) return Damaged("its header does not add up");
  if (!layout_same) {
    return Invalid("made for user base records of another layout");
  }
  return platform::Ok();
}

// Adds the run's changes to the record as places in the file's bytes, not as copies. The first
// change's old bytes lie 23 bytes past the block's start: 8 of tag and length, 1 of round, 4 of
// count, 8 of record number, 1 of field and 1 of n.
platform::Status ReadRun(std::string_view body, std::size_t at,
                         UndoRecord& record) {
  Reader in(body);
  (void)in.Number(1);  // the round
  const std::uint64_t count = in.Number(4);
  // The body lies in the record's bytes, from this block's frame on.
  const std::size_t body_at = at + 8;
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
    UndoChange change;
    const std::uint64_t number = in.Number(8);
    change.record = static_cast<std::int64_t>(number);
    const std::uint64_t field = in.Number(1);
    const auto n = static_cast<std::size_t>(in.Number(1));
    change.at = body_at + in.at();
    const std::string_view before = in.View(n);
    const std::string_view after = in.View(n);
    if (!in.ok()) break;
    // The field is checked first, since it indexes kLayouts next. n takes in the length byte,
    // hence the width plus 1. Equal bytes are refused, as AddField adds no such change, and the
    // bound on the number keeps the signed one from being negative.
    if (field >= kUndoFields || n == 0 || n > kLayouts[field].width + 1 ||
        before == after || number > (std::uint64_t{1} << 62)) {
      return Damaged("a change that cannot be" + AtByte(at));
    }
    change.field = static_cast<std::uint8_t>(field);
    change.count = static_cast<std::uint8_t>(n);
    record.changes.push_back(change);
  }
  if (!in.ok() || !in.done()) {
    return Damaged("a run's changes do not add up" + AtByte(at));
  }
  ++record.runs;
  return platform::Ok();
}

// A block as it lies in the bytes: its tag and body and where the next
// begins; `cut` when it runs past the end of the bytes.
struct Block {
  std::string_view tag;
  std::string_view body;
  std::size_t next = 0;
  bool cut = false;
};

// The block at `at`. Returns 0, or kInvalidData for a whole block whose
// checksum fails.
platform::Status TakeBlock(std::string_view bytes, std::size_t at,
                           Block& block) {
  block = Block{};
  // `at` must lie within the bytes, or the subtraction wraps. Being cut is no error here:
  // ReadUndoRecord refuses such a block within the tally's count and accepts it past the count.
  if (bytes.size() - at < kBlockFrame) {
    block.cut = true;
    return platform::Ok();
  }
  Reader frame(bytes.substr(at + 4, 4));
  const std::uint64_t length = frame.Number(4);
  if (length > bytes.size() - at - kBlockFrame) {
    block.cut = true;
    return platform::Ok();
  }
  const std::string_view framed =
      bytes.substr(at, 8 + static_cast<std::size_t>(length));
  Reader sum(bytes.substr(at + framed.size(), 4));
  if (sum.Number(4) != Crc32(framed)) {
    return Damaged("the block" + AtByte(at) + " does not match its checksum");
  }
  block.tag = framed.substr(0, 4);
  block.body = framed.substr(8);
  block.next = at + framed.size() + 4;
  return platform::Ok();
}

// Takes a whole block into the record: the header where it is the first,
// else a run or the end.
platform::Status TakeIn(const Block& block, bool first, std::size_t at,
                        UndoRecord& record) {
  if (first != (block.tag == kHeadTag)) {
    return Damaged(first ? "its first block is no header"
                         : "a second header" + AtByte(at));
  }
  if (record.sealed) return Damaged("a block" + AtByte(at) + " after its end");
  if (first) return ReadHeader(block.body, record.header);
  if (block.tag == kRunTag) return ReadRun(block.body, at, record);
  if (block.tag != kEndTag) {
    return Damaged("a block of no known kind" + AtByte(at));
  }
  Reader end(block.body);
  const std::uint64_t changes = end.Number(8);
  const std::uint64_t runs = end.Number(4);
  if (!end.ok() || !end.done() || changes != record.changes.size() ||
      runs != record.runs) {
    return Damaged("its end does not count the changes before it");
  }
  record.sealed = true;
  return platform::Ok();
}

}  // namespace

FieldLayout UndoFieldLayout(int field) { return kLayouts[field]; }

const char* UndoFieldName(int field) {
  static const char* const kNames[kUndoFields] = {"Name", "Location", "Handle"};
  return kNames[field];
}

std::size_t FieldChangeLength(const RecordBuffer& before,
                              const RecordBuffer& after, int field) {
  const FieldLayout layout = kLayouts[field];
  const std::size_t span = layout.width + 1;
  const auto* old = before.bytes.data() + layout.offset;
  const auto* now = after.bytes.data() + layout.offset;
  // Goes from the field's end back to the last byte that differs. McDonald to Mcdonald differs
  // last at byte 3 of the field, which gives 4; the loop below raises that to 9, the length byte
  // and 8 letters.
  std::size_t count = span;
  while (count > 0 && old[count - 1] == now[count - 1]) --count;
  if (count == 0) return 0;
  // Both texts whole, as their length bytes say within the field.
  for (const auto* text : {old, now}) {
    // A length byte can exceed the width, as 200 in a field of 35; the limit then keeps the count
    // at 36, within the field.
    count = std::max(count, 1 + std::min<std::size_t>(text[0], layout.width));
  }
  return count;
}

std::string UndoTally(std::uint64_t confirmed, bool sealed) {
  std::string tally;
  Put(tally, confirmed, 8);
  Put(tally, sealed ? 1 : 0, 4);
  Put(tally, Crc32(tally), 4);
  return tally;
}

std::string UndoStart(const UndoHeader& header) {
  std::string body;
  Put(body, kRecordSize, 4);
  for (const FieldLayout& field : kLayouts) {
    Put(body, field.offset, 2);
    Put(body, field.width, 1);
  }
  Put(body, header.volume, 8);
  Put(body, header.index, 8);
  Put(body, static_cast<std::uint64_t>(header.base_size), 8);
  Put(body, static_cast<std::uint64_t>(header.began_ns), 8);
  PutText(body, header.base);
  PutText(body, header.made_by);
  const std::string head = Framed(kHeadTag, body);
  std::string start(kUndoMagic);
  // The tally has a fixed size, so the count is known beforehand: 42 bytes and the header block.
  start += UndoTally(kBlocksOffset + head.size(), false);
  start += head;
  return start;
}

// Leaves the length at bytes 4 to 7 and the count at 9 to 12 as zeros for Framed to fill in; the
// changes follow from byte 13. The round is capped at 255, the most its byte holds.
void UndoRunBlock::Start(int round) {
  block_.assign(kRunTag);
  Put(block_, 0, 4);  // the body's length, once it is known
  Put(block_, static_cast<std::uint64_t>(std::min(round, 255)), 1);
  Put(block_, 0, 4);  // the changes, once they are counted
  changes_ = 0;
}

// Only the size of `before` is written, and the reader takes as many bytes for `after`: both must
// be equally long, and at most 255 bytes.
void UndoRunBlock::Add(std::int64_t record, int field, std::string_view before,
                       std::string_view after) {
  Put(block_, static_cast<std::uint64_t>(record), 8);
  Put(block_, static_cast<std::uint64_t>(field), 1);
  Put(block_, before.size(), 1);
  block_ += before;
  block_ += after;
  ++changes_;
}

void UndoRunBlock::AddField(std::int64_t record, int field,
                            const RecordBuffer& before,
                            const RecordBuffer& after) {
  const std::size_t count = FieldChangeLength(before, after, field);
  if (count == 0) return;
  const std::size_t offset = kLayouts[field].offset;
  Add(record, field,
      {reinterpret_cast<const char*>(before.bytes.data()) + offset, count},
      {reinterpret_cast<const char*>(after.bytes.data()) + offset, count});
}

// Call it once after each Start, as it appends the checksum to the buffer itself. The view points
// into that buffer and holds until the next Start. Two changes of 9 and 4 bytes make a body of 5 +
// 28 + 18 = 51 bytes and a block of 63.
std::string_view UndoRunBlock::Framed() {
  std::string length, count;
  Put(length, block_.size() - 8, 4);
  Put(count, changes_, 4);
  // Four bytes replace four, so nothing moves. Both numbers must be in before the checksum is
  // taken.
  block_.replace(4, 4, length);
  block_.replace(9, 4, count);
  std::string sum;
  Put(sum, Crc32(block_), 4);
  block_ += sum;
  return block_;
}

std::string UndoEndBlock(std::uint64_t changes, std::uint32_t runs) {
  std::string body;
  Put(body, changes, 8);
  Put(body, runs, 4);
  return Framed(kEndTag, body);
}

platform::Status ReadUndoRecord(std::string file, UndoRecord& record) {
  record = UndoRecord{};
  // Moved in first, since the views below and the places in the changes refer to the record's own
  // bytes.
  record.bytes = std::move(file);
  const std::string_view bytes = record.bytes;
  constexpr std::string_view kFamily = "Namesmith undo record ";
  if (bytes.substr(0, kUndoMagic.size()) != kUndoMagic) {
    return Invalid(bytes.substr(0, kFamily.size()) == kFamily
                       ? "an undo record of another version"
                       : "not an undo record");
  }
  const std::string_view tally = bytes.substr(kUndoTallyOffset, kTallySize);
  Reader counted(tally);
  const std::uint64_t confirmed = counted.Number(8);
  const std::uint64_t sealed = counted.Number(4);
  const std::uint64_t sum = counted.Number(4);
  if (!counted.ok()) return Invalid("cut short: its tally is not whole");
  // The count must go past byte 42, so that the loop below runs at least once and the first block
  // has to be a header.
  if (sum != Crc32(tally.substr(0, 12)) || sealed > 1 ||
      confirmed <= kBlocksOffset) {
    return Damaged("its tally does not match its checksum");
  }
  if (confirmed > bytes.size()) {
    return Invalid("cut short: it holds " + std::to_string(bytes.size()) +
                   " bytes of the " + std::to_string(confirmed) +
                   " its tally counts");
  }
  // Every block the tally counts is whole, the header first.
  const std::string_view counted_part =
      bytes.substr(0, static_cast<std::size_t>(confirmed));
  std::size_t at = kBlocksOffset;
  // Ends exactly at the count: each turn moves on by 12 bytes or more, and a block that would pass
  // the count comes back cut.
  while (at < counted_part.size()) {
    Block block;
    platform::Status taken = TakeBlock(counted_part, at, block);
    if (!taken.ok()) return taken;
    if (block.cut) {
      return Damaged("a block" + AtByte(at) +
                     " runs past what its tally counts");
    }
    platform::Status read = TakeIn(block, at == kBlocksOffset, at, record);
    if (!read.ok()) return read;
    at = block.next;
  }
  if ((sealed == 1) != record.sealed) {
    return Damaged("its tally and its end disagree");
  }
  if (record.sealed) {
    if (at != bytes.size())
      return Damaged("bytes" + AtByte(at) + " after its end");
    return platform::Ok();
  }
  // Past the tally, one block at most: the one the pass wrote last, whole
  // when its flush was done, or cut short by the pass's end.
  if (at < bytes.size()) {
    Block block;
    platform::Status taken = TakeBlock(bytes, at, block);
    if (!taken.ok()) return taken;
    if (block.cut) {
      record.last_run_cut = true;
      return platform::Ok();
    }
    // This is never the first block, so a header is refused here. An end block seals the record
    // although its tally still says 0.
    platform::Status read = TakeIn(block, false, at, record);
    if (!read.ok()) return read;
    if (block.next != bytes.size()) {
      return Damaged("more than one block past what its tally counts");
    }
  }
  return platform::Ok();
}
