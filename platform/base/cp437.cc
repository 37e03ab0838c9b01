#include "platform/base/cp437.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {

// The Unicode code point shown for each code. Code 0x00 is shown as a blank;
// the other codes below 0x20 and 0x7F show the PC's glyphs, as they look in
// the text screen's font.
// clang-format off
constexpr char32_t kCodePoints[256] = {
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',  // 00
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',  // 10
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',  // 20
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',  // 30
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',  // 40
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',  // 50
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',  // 60
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',  // 70
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',  // 80
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',  // 90
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',  // A0
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',  // B0
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',  // C0
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',  // D0
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',  // E0
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',  // F0
};
// clang-format on

struct Utf8 {
  char bytes[4] = {};
  std::uint8_t size = 0;
};

constexpr Utf8 Encode(char32_t cp) {
  Utf8 u;
  if (cp < 0x80) {
    u.bytes[0] = static_cast<char>(cp);
    u.size = 1;
  } else if (cp < 0x800) {
    u.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    u.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    u.size = 2;
  } else {
    // Every glyph of the table lies in the Basic Multilingual Plane.
    u.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    u.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    u.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    u.size = 3;
  }
  return u;
}

constexpr std::array<Utf8, 256> MakeGlyphs() {
  std::array<Utf8, 256> glyphs{};
  for (int code = 0; code < 256; ++code)
    glyphs[code] = Encode(kCodePoints[code]);
  return glyphs;
}

constexpr std::array<Utf8, 256> kGlyphs = MakeGlyphs();

struct Entry {
  char32_t code_point;
  std::uint8_t code;
};

// Other spellings of a few glyphs that keyboards and fonts use for the same
// letter: the Greek beta and mu, the ohm sign, the set and sum signs.
// clang-format off
constexpr Entry kAliases[] = {
    {U'\u03B2', 0xE1}, {U'\u03BC', 0xE6}, {U'\u2126', 0xEA},
    {U'\u2208', 0xEE}, {U'\u2211', 0xE4},
};
// clang-format on

// Code point to code, sorted by code point. Code 0x00 is left out: its
// blank is the space, 0x20.
constexpr std::array<Entry, 255 + std::size(kAliases)> MakeReverse() {
  std::array<Entry, 255 + std::size(kAliases)> entries{};
  std::size_t n = 0;
  for (int code = 1; code < 256; ++code) {
    entries[n++] = {kCodePoints[code], static_cast<std::uint8_t>(code)};
  }
  for (const Entry& alias : kAliases) entries[n++] = alias;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.code_point < b.code_point;
  });
  return entries;
}

constexpr auto kReverse = MakeReverse();

}  // namespace

std::string_view Cp437Glyph(std::uint8_t code) {
  const Utf8& glyph = kGlyphs[code];
  return std::string_view(glyph.bytes, glyph.size);
}

char32_t Cp437CodePoint(std::uint8_t code) { return kCodePoints[code]; }

std::optional<std::uint8_t> Cp437FromCodePoint(char32_t code_point) {
  const auto it = std::lower_bound(
      kReverse.begin(), kReverse.end(), code_point,
      [](const Entry& e, char32_t cp) { return e.code_point < cp; });
  if (it == kReverse.end() || it->code_point != code_point) return std::nullopt;
  return it->code;
}

}  // namespace platform
