// ShortString: the text type of both programs. A byte string of 0 to 255
// code page 437 characters; nothing is ever converted to another encoding
// except at the terminal's edge (cp437.h).
#pragma once

#include <string>
#include <string_view>

using ShortString = std::string;

inline constexpr std::size_t kShortStringMax = 255;

// Cuts a text to the 255 characters a ShortString can hold.
inline ShortString MakeShortString(std::string_view text) {
  return ShortString(text.substr(0, kShortStringMax));
}
