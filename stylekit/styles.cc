#include "stylekit/styles.h"

#include <string_view>
#include <utility>

namespace {

bool IsCapital(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsSmall(unsigned char c) { return c >= 'a' && c <= 'z'; }

// A letter table gives, for each of the 26 letters in alphabet order, the
// case every input letter takes, whatever its own case. Every other byte is
// kept.
ShortString MapLetters(ShortString text, std::string_view table) {
  for (char& ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsCapital(c)) {
      ch = table[c - 'A'];
    } else if (IsSmall(c)) {
      ch = table[c - 'a'];
    }
  }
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
  return MapLetters(std::move(text), kFunTable);
}

ShortString EliteText(ShortString text) {
  return MapLetters(std::move(text), kEliteTable);
}

ShortString EliteText2(ShortString text) {
  return MapLetters(std::move(text), kElite2Table);
}

ShortString UpcaseText(ShortString text) {
  for (char& ch : text) {
    if (IsSmall(static_cast<unsigned char>(ch))) ch = static_cast<char>(ch - 32);
  }
  return text;
}

ShortString LowerCaseText(ShortString text) {
  for (char& ch : text) {
    if (IsCapital(static_cast<unsigned char>(ch))) ch = static_cast<char>(ch + 32);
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

StyleFunction StyleByNumber(int number) {
  switch (number) {
    case 1:
      return FunText;
    case 2:
      return EliteText;
    case 3:
      return EliteText2;
    case 4:
      return UpcaseText;
    case 5:
      return LowerCaseText;
    case 6:
      return NameCaseText;
    default:
      return nullptr;
  }
}
