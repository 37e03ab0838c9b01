// What the Windows files of the file room share: the handle of an open
// file and the access it gives, positions for locks and positioned reads,
// and the other processes that may write the file. Windows builds only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/base/win32.h"
#include "platform/files/dosfile.h"

namespace platform {

// The handle of an open file; INVALID_HANDLE_VALUE for a closed one.
HANDLE FileHandle(const DosFile& file);

// An OVERLAPPED that names a byte position, for positioned reads and writes
// and for the ranges of locks.
inline OVERLAPPED OverlappedAt(std::int64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return at;
}

// The file open on `file` through a new handle of the same file, with write
// access or with read access only (the handle it had is closed; the
// descriptor stays). Windows counts a handle's write access against every
// opening that shuts writers out, its own process's included: between runs
// a pass keeps none, so that the look below sees only the others' and
// another of these programs can look too. Returns 0 or the Windows error
// (ERROR_SHARING_VIOLATION: another process shuts writers out); on failure
// the handle is as it was.
unsigned long SetWriteAccess(const DosFile& file, bool write);
// Whether the handle under `file` has write access now.
bool HasWriteAccess(const DosFile& file);

// Whether another process has the file open on `file` for writing, asked of
// the system by an opening that shuts writers out: 1 yes (or it shuts
// readers out), 0 no, -1 the system cannot tell, as while this process's
// own handle has write access.
int OthersWriting(const DosFile& file);
// Waits, until `deadline` (MonotonicMs), while another process has the file
// open for writing: the empty text once none has, else the reason "open in
// NAME, pid N" for the processes that Windows lists with the file open
// (the Restart Manager), "open in another process" where it lists none.
std::string WaitForWriters(const DosFile& file, std::int64_t deadline);

}  // namespace platform
