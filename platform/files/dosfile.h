// Files opened in place, the way the DOS services opened them, with DOS
// error codes: an existing file is opened by its DOS name for reading and
// writing, read and written at byte positions, and closed. Also the table
// from system errno values to DOS error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/doscodes.h"
#include "platform/base/status.h"

namespace platform {

// How long a lock held by another process on a file is waited for before
// the operation gives up (the lock protocol: sharedfile.h).
inline constexpr int kLockWaitMs = 3000;

// An open file. Files are only ever opened as existing, for reading and
// writing; nothing here creates, truncates or lengthens a file except by
// writing within it.
struct DosFile {
  int fd = -1;
  bool IsOpen() const { return fd >= 0; }
};

// What an opening waits for, at most kLockWaitMs, before it refuses the file
// as locked by another process. Every opening waits out another process's
// lease on the file (what a file server takes while a client has the file).
enum class OpenWait {
  kLeases,  // only that: a pass waits for locks where it rewrites
  kLocks,   // also a lock of any kind another process holds on the file
  // also another process that has the file open for writing where this one
  // can see it (lease.h), unless it is one of these programs: a board that
  // takes no lock at all
  kLocksAndWriters,
};

// Opens an existing regular file for reading and writing, by a DOS name
// (dospath.h: backslashes, drive letters, names matched regardless of case).
// Returns 0, or the DOS error code: 2 no such file, 3 no such directory, 4 too
// many open files, 5 access denied (also a directory, a file marked read-only,
// which is one its owner may not write, anything that is not a regular file,
// and a file still in use as `wait` says when the wait is over), with the
// failure's plain words for the reason line ("locked by another process",
// "open in dosbox, pid 4242").
Status OpenExistingFile(std::string_view path, DosFile& file,
                        OpenWait wait = OpenWait::kLocks);
// Read and write at a byte position. `done` receives the bytes moved, which
// may be fewer than asked at the end of the file. Return 0 or a DOS code.
Status ReadAt(const DosFile& file, std::int64_t offset, void* buffer,
              std::size_t count, std::size_t& done);
Status WriteAt(const DosFile& file, std::int64_t offset, const void* buffer,
               std::size_t count, std::size_t& done);
Status FileSize(const DosFile& file, std::int64_t& size);
// The file-size limit of this process (RLIMIT_FSIZE), or -1 for none. The
// program never changes it, so it is asked once. A write that would cross
// it is refused whole.
std::int64_t FileSizeLimit();
Status CloseFile(DosFile& file);

// The DOS error code for a system errno value (table in dosfile.cc and
// doc/internals.md).
int DosErrorFromErrno(int error);

}  // namespace platform
