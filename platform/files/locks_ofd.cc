// The range lock as an open-file-description lock: held by the open file
// itself, so that no other descriptor this process has or closes on the
// file touches it, and conflicting with the fcntl and lockf locks of every
// other process.

#include <fcntl.h>

#include "platform/files/locks_posix.h"

namespace platform {

int RangeLockCommand() { return F_OFD_SETLK; }

}  // namespace platform
