// What every system's lock protocol shares: the pause between two runs,
// and the stores into a window's memory.

#include "platform/files/sharedfile.h"

#include <cstring>

#include "platform/base/clock.h"

namespace platform {

void GiveWay() {
  static std::int64_t last = MonotonicMs();
  const std::int64_t now = MonotonicMs();
  if (now - last < kGiveWayEveryMs) return;
  PauseMs(kGiveWayMs);
  last = MonotonicMs();
}

int StoreInPlace(unsigned char* target, const unsigned char* before,
                 const unsigned char* after, std::span<const Span> spans) {
  int left = 0;
  for (const Span& span : spans) {
    unsigned char* in_file = target + span.offset;
    const unsigned char* was = before + span.offset;
    const unsigned char* now = after + span.offset;
    // Another process changed the span since it was fetched: its text
    // stands, and the pass's check comes back to it.
    if (std::memcmp(in_file, was, span.length) != 0) {
      ++left;
      continue;
    }
    for (std::size_t i = 0; i < span.length; ++i) {
      if (now[i] != was[i]) in_file[i] = now[i];
    }
  }
  return left;
}

}  // namespace platform
