// The lock protocol on POSIX: a range lock (the system's kind: locks_ofd.cc
// or locks_process.cc) and a whole-file flock, taken together and waited
// for a bounded time, and the probe for another process's locks.

#include "platform/files/locks_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/clock.h"
#include "platform/files/sharedfile.h"
#include "platform/process/errorline.h"

namespace platform {
namespace {

Status Noted(int code, int error) { return Status(code, ErrnoReason(error)); }

}  // namespace

bool IsLockConflict(int error) {
  return error == EAGAIN || error == EACCES || error == EWOULDBLOCK;
}

int TryRangeLock(int fd, std::int64_t start, std::int64_t length, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  for (;;) {
    if (::fcntl(fd, RangeLockCommand(), &lock) == 0) return 1;
    if (errno == EINTR) continue;
    return IsLockConflict(errno) ? 0 : -errno;
  }
}

int TryWholeFileFlock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
    if (errno == EINTR) continue;
    return IsLockConflict(errno) ? 0 : -errno;
  }
}

bool LockedByAnotherProcess(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  // A file system that cannot answer (no lock manager) cannot hold our
  // opening back either; the passes take their own locks.
  if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
    return true;
  }
  // flock locks are a kind of their own that F_GETLK never reports: an
  // exclusive one is tried for and, when had, given back at once.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd, LOCK_UN);
  return false;
}

Status LockForRewrite(const DosFile& file, std::int64_t start,
                      std::int64_t length) {
  const std::int64_t deadline = MonotonicMs() + kLockWaitMs;
  for (;;) {
    const int range = TryRangeLock(file.fd, start, length, F_WRLCK);
    if (range < 0) return Noted(DosErrorFromErrno(-range), -range);
    if (range > 0) {
      const int whole = TryWholeFileFlock(file.fd);
      if (whole > 0) return Ok();
      // The range is given back while the flock is waited for, so that
      // two programs that each hold one of the two never keep each other
      // out for the whole wait.
      TryRangeLock(file.fd, start, length, F_UNLCK);
      if (whole < 0) return Noted(DosErrorFromErrno(-whole), -whole);
    }
    if (MonotonicMs() >= deadline) {
      return Status(kAccessDenied, "locked by another process");
    }
    PauseMs(1);
  }
}

void UnlockForRewrite(const DosFile& file, std::int64_t start,
                      std::int64_t length) {
  ::flock(file.fd, LOCK_UN);
  TryRangeLock(file.fd, start, length, F_UNLCK);
}

}  // namespace platform
