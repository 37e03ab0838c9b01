// The time the waits of the program are measured in, and a short pause.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of a monotonic clock.
std::int64_t MonotonicMs();
// Sleeps about `ms` milliseconds (a signal may end it early).
void PauseMs(int ms);

}  // namespace platform
