// Keeping every other process off the user base while a pass rewrites it,
// also one that takes no lock at all, such as a board in a DOS emulator
// that turns its sharing modes into plain opens and writes a DOS program's
// data only when that program closes the file.
//
// A pass holds a write lease on the file: the system grants it only while
// no other process has the file open, and makes another process's open
// wait until the lease is given back. The lease is taken before the first
// run and kept across runs. When another process asks to open the file,
// the system tells this one with a signal: during a run, the pass stores
// the record in hand, ends the run there and gives the lease back; between
// runs the lease is given back at once. Either way the opener gets in
// within moments, and the pass takes the lease again before its next run.
//
// A lease cannot be had while another process has the file open. Another
// of these programs follows the lock protocol (sharedfile.h), so beside
// one of them the pass goes on under its locks alone; any other opener is
// waited for, at most kLockWaitMs, and then the run is refused. Where the
// system grants no lease at all (a file system without them, such as a
// network mount; a file this user does not own, without the capability to
// lease it), the pass goes on under its locks and, before every run, waits
// in the same way for any other process it can see with the file open for
// writing.
#pragma once

#include <string>

#include "platform/dosfile.h"
#include "platform/openers.h"

namespace platform {

// Makes sure no process outside the lock protocol has the file open before
// a run: takes the lease, or finds it still held from the last run, or
// finds the file open only in these programs. Waits for other openers at
// most kLockWaitMs. Returns 0, or kAccessDenied with `reason` saying who
// has the file open.
int HoldForRun(const DosFile& file, std::string& reason);
// True once another process has asked for the file during the run: the
// run ends after the record in hand.
bool HoldWanted();
// After the run is stored and its locks let go: a lease another process
// asked for is given back, and that process is given a moment to get in.
void EndRunHold(const DosFile& file);
// At the end of a pass, and on the way out: gives the lease back.
void ReleaseHold(const DosFile& file);

// How long a pass that gave its lease back to an opener waits at most for
// the opener to get in before it keeps the lease again.
inline constexpr int kLeaseYieldMs = 100;

}  // namespace platform
