// What every system's lock protocol shares: the pause between two runs,
// and the pass in hand.

#include "platform/sharedfile.h"

#include <utility>

#include "platform/clock.h"
#include "platform/lease.h"
#include "platform/passinhand.h"

namespace platform {

void GiveWay() {
  static std::int64_t last = MonotonicMs();
  const std::int64_t now = MonotonicMs();
  if (now - last < kGiveWayEveryMs) return;
  PauseMs(kGiveWayMs);
  // Read again after the pause, so the next interval counts from its end. The first call only
  // starts the count.
  last = MonotonicMs();
}

PassInHand& ThePass() {
  static PassInHand pass;
  return pass;
}

void BeginPassInHand(const DosFile& file) {
  // Clears any range or failure left by an earlier pass before the new descriptor is noted.
  ThePass() = PassInHand{};
  ThePass().fd = file.fd;
}

void EndPassInHand() {
  // The failure text stays, so TakePassFailure can still fetch it after the pass has ended.
  ThePass().known = false;
  ThePass().fd = -1;
}

int KeepPassFailure(int code, std::string reason) {
  ThePass().failure = std::move(reason);
  return code;
}

void NoteRangeLocked(const DosFile& file, std::int64_t start,
                     std::int64_t length) {
  PassInHand& pass = ThePass();
  // Locks on files other than the pass's own are not recorded, so AbandonPass does not release
  // them.
  if (file.fd != pass.fd) return;
  pass.locked = true;
  pass.lock_start = start;
  pass.lock_length = length;
}

void NoteRangeUnlocked(const DosFile& file) {
  if (file.fd == ThePass().fd) ThePass().locked = false;
}

void AbandonPass() {
  PassInHand& pass = ThePass();
  if (pass.fd >= 0) {
    const DosFile file{pass.fd};
    if (pass.locked) UnlockForRewrite(file, pass.lock_start, pass.lock_length);
    ReleaseHold(file);
  }
  // Resets fd to -1, so a second AbandonPass releases nothing.
  EndPassInHand();
}

std::string TakePassFailure() { return std::exchange(ThePass().failure, {}); }

}  // namespace platform
