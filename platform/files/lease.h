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
// A lease cannot be had while another process has the file open. A process
// that has it open only for reading cannot write it, and another of these
// programs follows the lock protocol (sharedfile.h): beside them the run
// goes on under its locks alone. Any other opener (one that may write, or
// one this process cannot see) is waited for, at most kLockWaitMs, and then
// the run is refused. Where the system grants no lease at all (a file
// system without them, such as a network mount; a file this user does not
// own, without the capability to lease it), the runs go on under the locks
// alone, after a wait in the same way for the writers this process can see
// at the start of each round of the pass. A run without the lease, or a
// lease given to another process, means others may have written the file
// meanwhile: the pass then checks what it stored (sharedpass.h).
#pragma once

#include <string>

#include "platform/base/status.h"
#include "platform/files/dosfile.h"

namespace platform {

// Makes sure no process that may write the file outside the lock protocol
// has it open before a run: takes the lease, or finds it still held from
// the last run, or finds the file open only for reading or in these
// programs (`leased` false then). Where the lease cannot be had, `look`
// asks for a look at who else has the file open, and a wait for the ones
// that may write it (the caller asks once a round, and again when another
// process has opened the file since); without it the run goes on without
// the lease. Waits for openers at most kLockWaitMs. Returns 0, or
// kAccessDenied with the reason saying who has the file open.
//
// Beside processes that only read it, the lease is tried for until
// `lease_wait_ms` have passed before the run goes on without it (a check of
// the base wants the lease, which keeps everyone out while it reads).
Status HoldForRun(const DosFile& file, bool look, bool& leased,
                  int lease_wait_ms = 0);
// True once another process has asked for the file during the run: the
// run ends after the record in hand.
bool HoldWanted();
// While kept, a lease another process asks for is not given back, for a
// short stretch the caller bounds (the last look at a base, which then
// sees it as no one else can change it); the opener waits. Ending the
// keeping answers an ask that came meanwhile as HoldWanted and EndRunHold
// answer one.
void KeepHold();
void EndKeepHold();
// How many times the lease has gone to another process (an opener asked
// for it, it was given back for a stop, or the system took it away) since
// the program started: a pass compares two counts to learn whether others
// had the file meanwhile.
long HoldYields();
// Whether another process may have the file open for writing now, other
// than one of these programs: false while the lease is held, or where the
// system says nobody else has the file open, or where every other opener
// this process can see only reads it.
bool OthersMayWrite(const DosFile& file);
// After the run is stored and its locks let go: a lease another process
// asked for is given back, and that process is given a moment to get in.
void EndRunHold(const DosFile& file);
// At the end of a pass, and on the way out: gives the lease back.
void ReleaseHold(const DosFile& file);

// How long a pass that gave its lease back to an opener waits at most for
// the opener to get in before it keeps the lease again.
inline constexpr int kLeaseYieldMs = 100;

}  // namespace platform
