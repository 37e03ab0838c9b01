// An undo record of any bytes, as styleundo reads a file it is given.
//
// Input: the file's bytes.
//
// Reading never crashes, never reads past the bytes and either refuses
// them with kInvalidData and a reason, or gives changes that each lie
// within the bytes, name a field, are no wider than it and change
// something. Those changes, written again into a record of the same
// header, read back as the same changes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/doscodes.h"
#include "userbase/undorecord.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  UndoRecord record;
  const platform::Status read = ReadUndoRecord(bytes, record);
  if (!read.ok()) {
    Check(read.code() == platform::kInvalidData && !read.reason().empty());
    return 0;
  }
  Check(record.bytes == bytes);
  UndoRunBlock again;
  again.Start(0);
  for (const UndoChange& change : record.changes) {
    Check(change.field < kUndoFields);
    Check(change.count >= 1 &&
          change.count <= UndoFieldLayout(change.field).width + 1);
    Check(change.at + 2 * std::size_t{change.count} <= size);
    Check(record.Before(change) != record.After(change));
    again.Add(change.record, change.field, record.Before(change),
              record.After(change));
  }
  UndoRecord reread;
  Check(ReadUndoRecord(UndoStart(record.header) + std::string(again.Framed()),
                       reread)
            .ok());
  Check(reread.changes.size() == record.changes.size());
  for (std::size_t i = 0; i < record.changes.size(); ++i) {
    const UndoChange& a = record.changes[i];
    const UndoChange& b = reread.changes[i];
    Check(a.record == b.record && a.field == b.field);
    Check(record.Before(a) == reread.Before(b));
    Check(record.After(a) == reread.After(b));
  }
  return 0;
}
