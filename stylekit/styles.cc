#include "stylekit/styles.h"

#include <array>
#include <string_view>
#include <utility>

namespace {

bool IsCapital(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsSmall(unsigned char c) { return c >= 'a' && c <= 'z'; }

// A letter table gives, for each of the 26 letters in alphabet order, the
// case every input letter takes, whatever its own case. Every other byte is
// kept. The table is spread over all 256 byte values once, so that a text is
// mapped a byte at a time without tests.
using ByteMap = std::array<char, 256>;

ByteMap SpreadLetters(std::string_view table) {
  ByteMap map;
  for (int c = 0; c < 256; ++c) map[c] = static_cast<char>(c);
  for (int i = 0; i < 26; ++i) {
    map['A' + i] = table[i];
    map['a' + i] = table[i];
  }
  return map;
}

ShortString MapLetters(ShortString text, const ByteMap& map) {
  for (char& ch : text) ch = map[static_cast<unsigned char>(ch)];
  return text;
}

// Odd letters of the alphabet capital, even ones small.
constexpr std::string_view kFunTable = "AbCdEfGhIjKlMnOpQrStUvWxYz";
// Vowels and y small, the other letters capital.
constexpr std::string_view kEliteTable = "aBCDeFGHiJKLMNoPQRSTuVWXyZ";
// Vowels and y capital, the other letters small.
constexpr std::string_view kElite2Table = "AbcdEfghIjklmnOpqrstUvwxYz";

}  // namespace

ShortString FunText(ShortString text) {
  static const ByteMap map = SpreadLetters(kFunTable);
  return MapLetters(std::move(text), map);
}

ShortString EliteText(ShortString text) {
  static const ByteMap map = SpreadLetters(kEliteTable);
  return MapLetters(std::move(text), map);
}

ShortString EliteText2(ShortString text) {
  static const ByteMap map = SpreadLetters(kElite2Table);
  return MapLetters(std::move(text), map);
}

ShortString UpcaseText(ShortString text) {
  for (char& ch : text) {
    if (IsSmall(static_cast<unsigned char>(ch)))
      ch = static_cast<char>(ch - 32);
  }
  return text;
}

ShortString LowerCaseText(ShortString text) {
  for (char& ch : text) {
    if (IsCapital(static_cast<unsigned char>(ch)))
      ch = static_cast<char>(ch + 32);
  }
  return text;
}

// The first ASCII letter after the start or after a space (byte 32 only)
// becomes a capital; everything else small. Digits, punctuation and code
// page 437 letters do not end the wait for that letter.
ShortString NameCaseText(ShortString text) {
  text = LowerCaseText(std::move(text));
  bool capitalise = true;
  for (char& ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (capitalise && IsSmall(c)) {
      ch = static_cast<char>(c - 32);
      capitalise = false;
    } else if (!capitalise && c == ' ') {
      capitalise = true;
    }
  }
  return text;
}

ShortString UpperKey(ShortString text) { return UpcaseText(std::move(text)); }

const StyleEntry* StyleEntryByNumber(int number) {
  for (const StyleEntry& style : kStyles) {
    if (style.number == number) return &style;
  }
  return nullptr;
}

StyleFunction StyleByNumber(int number) {
  const StyleEntry* style = StyleEntryByNumber(number);
  return style != nullptr ? style->apply : nullptr;
}

int StyleNumberOfKey(char key) {
  const int number = key - '0';
  return StyleEntryByNumber(number) != nullptr ? number : 0;
}
