// What keeps other processes off the user base during a pass on Windows.
//
// Windows has no lease that makes another opener wait (an oplock would, but
// not every system grants one: wine has none), so a board that opens the
// base during a run gets in. What the system does tell is whether another
// process has the base open for writing: a board that keeps it open while a
// caller is on. Such a board is waited for where the pass asks for a look,
// at most kLockWaitMs, and then the run is refused, naming it where Windows
// can. The look needs a moment in which this process holds no write access
// to the file, so the pass takes write access for each run and gives it
// back after (win32.h: SetWriteAccess): a listing, and a pass between its
// runs, keep none, and another of these programs beside them sees only the
// board's. A board that opens the base sharing it, and takes no lock, is
// not kept out: every run counts as one without a lease, so the pass checks
// what it stored before it ends (sharedpass.h).

#include "platform/files/lease.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/clock.h"
#include "platform/files/win32file.h"

namespace platform {

Status HoldForRun(const DosFile& file, bool look, bool& leased, int) {
  leased = false;
  // Write access kept from the last run, which could not give it back:
  // no look can be made (OthersMayWrite counts it as another's).
  if (HasWriteAccess(file)) return Ok();
  const std::int64_t deadline = MonotonicMs() + kLockWaitMs;
  if (look) {
    std::string writers = WaitForWriters(file, deadline);
    if (!writers.empty()) return Status(kAccessDenied, std::move(writers));
  }
  // An opening that shuts writers out (a board's, or a backup's) keeps the
  // run from writing: it is waited out like a lock.
  for (;;) {
    const DWORD error = SetWriteAccess(file, true);
    if (error == ERROR_SUCCESS) break;
    if (error != ERROR_SHARING_VIOLATION) {
      return Status(DosErrorFromWindows(error), WindowsErrorReason(error));
    }
    if (MonotonicMs() >= deadline) {
      return Status(kAccessDenied, "locked by another process");
    }
    PauseMs(1);
  }
  return Ok();
}

bool HoldWanted() { return false; }

void KeepHold() {}

void EndKeepHold() {}

long HoldYields() { return 0; }

// Asked between runs, when the pass holds no write access of its own; one
// it could not give back leaves the system unable to tell, which counts as
// a writer and costs a check round.
bool OthersMayWrite(const DosFile& file) { return OthersWriting(file) != 0; }

void EndRunHold(const DosFile& file) {
  // Kept when it cannot be given back: the next run needs it anyway.
  if (HasWriteAccess(file)) static_cast<void>(SetWriteAccess(file, false));
}

void ReleaseHold(const DosFile& file) { EndRunHold(file); }

}  // namespace platform
