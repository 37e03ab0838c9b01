// The range lock as an open-file-description lock: held by the open file
// itself, so that no other descriptor this process has or closes on the
// file touches it, and conflicting with the fcntl and lockf locks of every
// other process.

#include <fcntl.h>

#include <cerrno>

#include "platform/files/locks_posix.h"

namespace platform {

int TryRangeLock(int fd, std::int64_t start, std::int64_t length, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 1;
    if (errno == EINTR) continue;
    return IsLockConflict(errno) ? 0 : -errno;
  }
}

}  // namespace platform
