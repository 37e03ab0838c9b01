#include "platform/lease.h"

namespace platform {

// Windows has no lease to break. A board's opening that shuts others out
// is a sharing mode the opening waits out, and a board that locks is kept
// apart by the locks; one that shares the file and takes no lock is not
// kept out here.

int HoldForRun(const DosFile&, std::string&) { return 0; }

bool HoldWanted() { return false; }

void EndRunHold(const DosFile&) {}

void ReleaseHold(const DosFile&) {}

}  // namespace platform
