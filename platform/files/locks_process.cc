// The range lock where the system has no open-file-description locks: a
// classic fcntl record lock, held by the process. It conflicts with other
// processes' fcntl and lockf locks as the other kind does; unlike it, the
// system lets it go when this process closes any descriptor of the file,
// which a pass never does while it holds one.

#include <fcntl.h>

#include "platform/files/locks_posix.h"

namespace platform {

int RangeLockCommand() { return F_SETLK; }

}  // namespace platform
