/*
 * Reads CLOCK_MONOTONIC cut down to whole milliseconds, and splits a pause into the seconds and
 * nanoseconds nanosleep needs.
 */
#include "platform/base/clock.h"

#include <time.h>

namespace platform {

std::int64_t MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void PauseMs(int ms) {
  const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  ::nanosleep(&pause, nullptr);
}

}  // namespace platform
