#include "platform/files/watch.h"

namespace platform {

// No watch on this system: the pass knows nothing of what others do to the
// file between its own looks at it.
bool FileWatch::Start(const DosFile&) { return false; }
WatchNews FileWatch::Take() { return {}; }
void FileWatch::Stop() {}

}  // namespace platform
