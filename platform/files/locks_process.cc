// The range lock where the system has no open-file-description locks: a
// classic fcntl record lock, held by the process. It conflicts with other
// processes' fcntl and lockf locks as the other kind does; unlike it, the
// system lets it go when this process closes any descriptor of the file,
// which a pass never does while it holds one.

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
    if (::fcntl(fd, F_SETLK, &lock) == 0) return 1;
    if (errno == EINTR) continue;
    return IsLockConflict(errno) ? 0 : -errno;
  }
}

}  // namespace platform
