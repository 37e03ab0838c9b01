// What keeps other processes off the user base during a pass on Windows.
//
// Windows has no lease that makes another opener wait (an oplock would, but
// not every system grants one: wine has none), so a board that opens the
// base during a run gets in. What the system does tell is whether another
// process has the base open for writing: a board that keeps it open while a
// caller is on. Such a board is waited for before a pass, at most
// kLockWaitMs, and then the pass is refused, naming it where Windows can.
// The look needs a moment in which this process holds no write access to
// the file, so the pass takes write access for each run and gives it back
// after (win32.h: SetWriteAccess): a listing, and a pass between its runs,
// keep none, and another of these programs beside them sees only the
// board's.

#include "platform/lease.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/win32.h"

namespace platform {
namespace {

int g_fd = -1;           // the file of the pass under way
bool g_looked = false;   // its writers were waited for
bool g_writing = false;  // its handle has write access now

}  // namespace

int HoldForRun(const DosFile& file, std::string& reason) {
  if (g_fd != file.fd) {
    g_fd = file.fd;
    g_looked = false;
    g_writing = false;
  }
  if (g_writing) return 0;
  const std::int64_t deadline = MonotonicMs() + kLockWaitMs;
  if (!g_looked) {
    reason = WaitForWriters(file, deadline);
    if (!reason.empty()) return kAccessDenied;
    g_looked = true;
  }
  // An opening that shuts writers out (a board's, or a backup's) keeps the
  // run from writing: it is waited out like a lock.
  for (;;) {
    const DWORD error = SetWriteAccess(file, true);
    if (error == ERROR_SUCCESS) break;
    if (error != ERROR_SHARING_VIOLATION) {
      reason = WindowsErrorReason(error);
      return DosErrorFromWindows(error);
    }
    if (MonotonicMs() >= deadline) {
      reason = "locked by another process";
      return kAccessDenied;
    }
    PauseMs(1);
  }
  g_writing = true;
  return 0;
}

bool HoldWanted() { return false; }

void EndRunHold(const DosFile& file) {
  if (!g_writing || g_fd != file.fd) return;
  // Kept when it cannot be given back: the next run needs it anyway.
  if (SetWriteAccess(file, false) == ERROR_SUCCESS) g_writing = false;
}

void ReleaseHold(const DosFile& file) {
  EndRunHold(file);
  g_fd = -1;
}

}  // namespace platform
