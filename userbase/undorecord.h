// The undo record of a pass: a file that holds, for every field a pass
// changed, which record and field it was and its bytes before and after
// the pass, so that the pass can be put back later (undorestore.h). This
// is its format, written and read whole in memory; undowriter.h puts one
// on the disk as a pass goes.
//
// The file, every number little-endian:
//
//   the magic        "Namesmith undo record 1\r\n" and byte 26 (Ctrl+Z)
//   the tally        8 bytes: how many bytes from the file's start hold
//                    whole blocks the writer has flushed; 4 bytes: 1 once
//                    the end block is among them, else 0; a CRC-32 of the 12
//   blocks           each a tag of 4 letters, the body's length (4 bytes),
//                    the body and a CRC-32 of the tag, the length and the
//                    body:
//     "HEAD"         once, first: the record size and the three fields'
//                    offsets and widths; the base's volume and file index
//                    (8 bytes each), its size and the time the pass began
//                    (nanoseconds since 1970 UTC), 8 bytes each; its full
//                    path and the command that made the pass, each a
//                    length (2 bytes) and its bytes
//     "RUN "         one a run of the pass that changed anything, written
//                    before any of the run's stores: the round (1 byte: 0
//                    the pass's first, 1 on its checks), the number of
//                    changes (4 bytes), each change its record number (8
//                    bytes), its field (1 byte: 0 Name, 1 Location, 2
//                    Handle), the count n of its bytes (1 byte), then n
//                    bytes before the pass and n bytes after it, from the
//                    field's length byte on
//     "END "         last, once the pass has ended well: the number of
//                    changes (8 bytes) and of runs (4 bytes) before it
//
// The tally is written over after each block is on the disk. So a record
// cut short anywhere within what it counts, or a flipped byte anywhere, is
// seen and refused; a pass that was killed leaves at most one block past
// the tally, whole (written before the tally caught up) or cut short (its
// run stored nothing: the stores of a run follow its block's flush).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "userbase/userbase.h"

inline constexpr std::string_view kUndoMagic =
    "Namesmith undo record 1\r\n\x1a";

// The three fields a record of changes names, by their number in it.
inline constexpr int kUndoFields = 3;
FieldLayout UndoFieldLayout(int field);
// "Name", "Location", "Handle".
const char* UndoFieldName(int field);

// How many bytes of field `field`, from its length byte on, a change
// between two states of a record covers: as many as hold both its texts
// and every byte that changed. 0 when the field's bytes are the same.
std::size_t FieldChangeLength(const RecordBuffer& before,
                              const RecordBuffer& after, int field);

// Which base the record belongs to, and which pass made it.
struct UndoHeader {
  std::string base;  // the full host path of USERS.BBS
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::int64_t base_size = 0;  // bytes, when the pass began
  std::int64_t began_ns = 0;
  std::string made_by;  // the program and its parameters
};

// The start of a record: the magic, a tally that counts the header, the
// header block.
std::string UndoStart(const UndoHeader& header);
// Where the tally is, and its bytes.
inline constexpr std::size_t kUndoTallyOffset = kUndoMagic.size();
std::string UndoTally(std::uint64_t confirmed, bool sealed);
std::string UndoEndBlock(std::uint64_t changes, std::uint32_t runs);

// The block of one run, put together change by change, in one buffer that
// the next run takes again.
class UndoRunBlock {
 public:
  void Start(int round);
  // The change of `field` of record `record`: its bytes before and after
  // the pass, as many of each.
  void Add(std::int64_t record, int field, std::string_view before,
           std::string_view after);
  // The change of `field` between two states of the record, where its
  // bytes differ.
  void AddField(std::int64_t record, int field, const RecordBuffer& before,
                const RecordBuffer& after);
  std::uint32_t changes() const { return changes_; }
  // The block, framed and with its checksum.
  std::string_view Framed();

 private:
  std::string block_;
  std::uint32_t changes_ = 0;
};

// A change the pass made to one field, as a record read holds it: its
// bytes before the pass start at `at` in the record's bytes, its bytes
// after it follow, `count` of each.
struct UndoChange {
  std::int64_t record = 0;
  std::size_t at = 0;
  std::uint8_t field = 0;
  std::uint8_t count = 0;
};

// A record as it was read.
struct UndoRecord {
  std::string bytes;  // the file's, which the changes point into
  UndoHeader header;
  std::vector<UndoChange> changes;  // in the order the pass made them
  std::uint32_t runs = 0;
  bool sealed = false;  // the pass ended well: its end is in the record
  // The pass was killed while it wrote a run's block: the block is cut
  // short, and that run stored nothing.
  bool last_run_cut = false;

  std::string_view Before(const UndoChange& change) const {
    return std::string_view(bytes).substr(change.at, change.count);
  }
  std::string_view After(const UndoChange& change) const {
    return std::string_view(bytes).substr(change.at + change.count,
                                          change.count);
  }
};

// Reads a whole record from its bytes, which it keeps. Returns 0, or
// kInvalidData with the reason: not an undo record, cut short, or damaged
// (a checksum, a count or a field that cannot be).
platform::Status ReadUndoRecord(std::string bytes, UndoRecord& record);
