#include "platform/lease.h"

namespace platform {

// On Windows a board's opening that shuts others out is a sharing mode the
// opening waits out, and the locks keep the rest apart: a pass needs no
// lease here, and no opener is asked to wait for a run.

int HoldForRun(const DosFile&, std::string&) { return 0; }

bool HoldWanted() { return false; }

void EndRunHold(const DosFile&) {}

void ReleaseHold(const DosFile&) {}

}  // namespace platform
