// What the system's half of the reason line (errorline_posix.cc,
// errorline_win32.cc: where the line goes, the system's own words) takes
// from the half every system shares (errorline.cc: the line and its notes).
#pragma once

#include <cstddef>

namespace platform {

// "PROGRAM: ended by ", made when the program's name is set, for the line
// a signal's handler writes: a plain buffer, safe to read in a handler.
const char* SignalLinePrefix(std::size_t& size);

}  // namespace platform
