// Code page 437 at the terminal's edge: the UTF-8 glyph of every one of the
// 256 codes (0x00 blank, 0x01-0x1F and 0x7F their PC glyphs), and the way
// back from a typed UTF-8 character to its code.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// UTF-8 bytes of the glyph shown for a code. Never a control character.
std::string_view Cp437Glyph(std::uint8_t code);

// The Unicode code point of the glyph shown for a code (0x00: the blank).
char32_t Cp437CodePoint(std::uint8_t code);

// The code page 437 code whose glyph is the Unicode code point, if any.
// Codes 0x20-0x7E map to themselves.
std::optional<std::uint8_t> Cp437FromCodePoint(char32_t code_point);

}  // namespace platform
