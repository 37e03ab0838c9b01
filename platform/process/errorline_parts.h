// What the system's half of the reason line (errorline_posix.cc,
// errorline_win32.cc: where the line goes, the system's own words) takes
// from the half every system shares (errorline.cc: the line and its notes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// "PROGRAM: ended by ", made when the program's name is set, for the line
// a signal's handler writes: a plain buffer, safe to read in a handler.
const char* SignalLinePrefix(std::size_t& size);

// A name the line gives (a file as it was named) in the system's own
// spelling: a host's file name as its bytes are, a Windows name's code page
// 437 bytes as their glyphs.
std::string NameAsShown(std::string_view name);

}  // namespace platform
