// What every system's lock protocol shares: the pause between two runs.

#include "platform/sharedfile.h"

#include "platform/clock.h"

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

}  // namespace platform
