// USERS.BBS, the user base: a headerless file of 1016-byte records, one per
// caller, read and rewritten in place. A pass hands one record at a time to
// its caller in UserRecord and writes it back where it was read before the
// next one is handed on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/shortstring.h"
#include "platform/console/dos.h"

inline constexpr std::size_t kRecordSize = 1016;

// The text fields of a record: a length byte at the offset, then up to
// `width` characters.
struct FieldLayout {
  std::size_t offset;
  std::size_t width;
};
inline constexpr FieldLayout kNameField{0, 35};
inline constexpr FieldLayout kLocationField{36, 25};
inline constexpr FieldLayout kHandleField{266, 35};

// The fields as both programs' command lines name them, after UpperKey.
struct OptionField {
  const char* option;
  FieldLayout field;
};
inline constexpr OptionField kOptionFields[] = {
    {"/N", kNameField},
    {"/L", kLocationField},
    {"/H", kHandleField},
};
// The field an option names, or null for one that names none.
const FieldLayout* FieldOfOption(const ShortString& option);

struct RecordBuffer {
  std::array<std::uint8_t, kRecordSize> bytes{};

  // The number of characters the length byte says, from the field's first
  // character (a damaged length byte over the width reads on into the bytes
  // that follow, within the record).
  ShortString Field(FieldLayout field) const;
  // Stores at most the field's width of characters and sets the length byte
  // to the number stored; no other byte changes.
  void SetField(FieldLayout field, const ShortString& value);

  ShortString Name() const { return Field(kNameField); }
  ShortString Location() const { return Field(kLocationField); }
  ShortString Handle() const { return Field(kHandleField); }
  void SetName(const ShortString& v) { SetField(kNameField, v); }
  void SetLocation(const ShortString& v) { SetField(kLocationField, v); }
  void SetHandle(const ShortString& v) { SetField(kHandleField, v); }
};

// The state of the program's one user base. RecordNo is the 0-based number of
// the record in the buffer, -1 after an opening or a rewind. It is kept wider
// than 16 bits so that a base of more than 32,768 records is read and written
// back record by record at the true positions.
struct UserBaseFile {
  platform::DosFile file;
  ShortString path;
  std::int64_t position = 0;  // byte position of the next read
};

// The program-wide user base, its record buffer and its record counter.
extern UserBaseFile UserBase;
extern RecordBuffer UserRecord;
extern std::int64_t RecordNo;

// Opens the existing file at the path (cut to 79 characters) for reading and
// writing, closing an earlier opening first. Returns 0 or the DOS error
// code, leaving the base closed, with the failure's plain words; never ends
// the program.
platform::Status OpenBase(const ShortString& path);
// Closes and opens again by the same path, at record 0, RecordNo -1.
void RewindBase();
// True when the byte position is at or past the end of the file.
bool BaseAtEnd();
// Reads the next 1016 bytes into UserRecord and advances RecordNo. The
// listings read this way; every record written back is written by
// RecordPass below.
void ReadNextRecord();
void CloseBase();

// A pass over the whole base, the one way both programs rewrite it: rewinds,
// then for every record reads it, hands it to `restyle`, which changes
// fields of it in memory, puts it in UserRecord (advancing RecordNo) and
// calls `show`, which shows the progress, and writes back what changed, before
// the next record is shown. Ctrl+Break met inside `show` ends the program
// with that record unwritten and every earlier one written.
//
// Only the bytes of the Name, the Location and the Handle that the change
// made different are written, and only where the base still holds what was
// read: a record whose fields need no change is not written at all, and a
// board's write to any other byte of a record is never undone. `restyle`
// must give the same bytes for a record it changed already (a style
// applied to its own output is unchanged): where others may have written
// the base meanwhile, the pass goes over it again and changes, and shows,
// only the records not yet as `restyle` makes them
// (platform/files/sharedpass.h).
//
// Records are read ahead a run at a time, under this program's lock on the
// run (platform/files/sharedfile.h), which is released once the run is written
// back, and while no process that may write it outside the lock protocol
// has the base open (the pass's lease, platform/files/lease.h). A process that
// asks to open the base during a run gets in once the record in hand is
// stored: the run ends there. The console never waits for the terminal
// meanwhile. A lock, or another process's opening for writing, kept for
// longer than the bounded wait ends the pass with 5 before the run is read,
// with a reason that names the holder where the system shows it. A base cut
// short by another process below what the pass has reached ends it with
// 101, and a record whose place was cut away is not written past the new
// end. A run the disk cannot take whole (no room for a hole in it, pages
// that cannot be read) ends the pass before any of its records is stored. A
// base replaced or removed under its name, or whose folder was renamed,
// ends the pass with 32. A base still being rewritten by another process
// after the pass's checks ends it with 170. The pass returns only once
// everything it stored is flushed to the disk; a failed flush ends it with
// 29 or 101.
void RecordPass(const std::function<void(RecordBuffer&)>& restyle,
                const std::function<void()>& show);
