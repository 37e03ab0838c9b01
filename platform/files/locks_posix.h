// The lock protocol's calls on POSIX (sharedfile.h), and the record lock
// they rest on, which the system's kind of lock provides (locks_ofd.cc, or
// locks_process.cc where there are no open-file-description locks). POSIX
// builds only.
#pragma once

#include <cstdint>

namespace platform {

// The fcntl command of the range lock this system has (F_OFD_SETLK, or
// F_SETLK).
int RangeLockCommand();
// One try at a write lock (`type` F_WRLCK) on [start, start + length), or
// its release (F_UNLCK), with that command: 1 taken, 0 held by another
// process, or -errno.
int TryRangeLock(int fd, std::int64_t start, std::int64_t length, short type);
// One try at an exclusive flock on the whole file: 1 taken, 0 held by
// another process, or -errno.
int TryWholeFileFlock(int fd);
// Whether another process holds an fcntl, lockf or flock lock anywhere in
// the file.
bool LockedByAnotherProcess(int fd);
// Whether a failed lock call's errno means that another process holds it.
bool IsLockConflict(int error);

}  // namespace platform
