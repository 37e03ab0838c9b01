// Putting a pass back from its undo record (undorecord.h): every field the
// pass changed gets its bytes from before the pass again, but only where it
// still holds what the pass wrote. A field that the board changed since is
// left as the board wrote it, and every other byte of the base is never
// written. The restore is itself a pass over the shared base, in the same
// order, under the same locks and lease, with the same checks before it
// ends (platform/files/sharedpass.h).
//
// A field may have several changes in one record: a pass's check restyles
// again what another process wrote back meanwhile. They are tried newest
// first: the first whose text the field holds after the pass puts the text
// it replaced back; one whose text before it the field holds shows the field
// as before (a change the pass never stored, or one put back already). A
// field that holds none of them, but byte by byte one or the other text of
// its newest change, was torn by SIGKILL in the middle of that store and is
// put back too; any other changed since.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "userbase/undorecord.h"
#include "userbase/userbase.h"

// What a restore did, field by field.
struct RestoreCounts {
  std::int64_t restored = 0;  // put back as before the pass
  std::int64_t left = 0;      // changed since the pass, left as they are
  std::int64_t gone = 0;      // in records past the base's end now
  std::int64_t already = 0;   // as before the pass already
};

// Opens the base the record names, by its full path, for a restore, as the
// programs open the base; and checks that it is the file the record was
// made on. Returns 0, or the DOS code with its reason: the opening's (2 no
// such file, 5 locked or kept open by another process, ...) or 32 for
// another file under the name ("not the file the undo record was made on").
platform::Status OpenBaseOfRecord(const UndoHeader& header);

// Restores the base opened by OpenBaseOfRecord. For each record with a
// field restored, or, the first time round, left, `show` is called with
// that record in UserRecord and RecordNo, as the record stands after the
// restore, and with which fields (bit 0 Name, 1 Location, 2 Handle) were
// restored and which left. Failures end the program as a pass's do
// (userbase.h: RecordPass); the base is closed at the end.
RestoreCounts RestorePass(
    const UndoRecord& record,
    const std::function<void(unsigned restored, unsigned left)>& show);
