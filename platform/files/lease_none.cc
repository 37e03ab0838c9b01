// Where the system has no leases: a pass holds none. Its runs go on under
// the locks alone, after a wait at the start of each round for the writers
// this process can see (openers.h), and the pass always checks the base
// before it ends (sharedpass.h). A board that takes no lock and that this
// process cannot see is not kept out.

#include "platform/base/clock.h"
#include "platform/files/lease.h"
#include "platform/files/openers.h"

namespace platform {
namespace {

// The other processes this one can see with the file open for writing,
// other than these programs.
std::vector<Opener> Writers(const DosFile& file) {
  std::vector<Opener> writers;
  for (Opener& opener : OtherOpeners(file.fd)) {
    if (!opener.ours && opener.writes) writers.push_back(std::move(opener));
  }
  return writers;
}

}  // namespace

int OpenElsewhere(int) { return -1; }

Status HoldForRun(const DosFile& file, bool look, bool& leased, int) {
  leased = false;
  if (!look) return Ok();
  const std::int64_t deadline = MonotonicMs() + kLockWaitMs;
  for (;;) {
    std::vector<Opener> writers = Writers(file);
    if (writers.empty()) return Ok();
    if (MonotonicMs() >= deadline) {
      return Status(kAccessDenied, OpenerReason(writers));
    }
    PauseMs(kOpenerPollMs);
  }
}

bool HoldWanted() { return false; }
void KeepHold() {}
void EndKeepHold() {}
long HoldYields() { return 0; }
bool OthersMayWrite(const DosFile& file) { return !Writers(file).empty(); }
void EndRunHold(const DosFile&) {}
void ReleaseHold(const DosFile&) {}

}  // namespace platform
