// The terminal's character set: how each of the 256 code page 437 codes of
// the screen is sent, and how a byte typed in a single-byte set is read back
// as a code.
//
// UTF-8 sends every code as its UTF-8 glyph. A single-byte set sends the
// glyph's byte where the set has the glyph, else a one-column stand-in: box
// drawing as '+', '-' or '|' by its shape, shades and blocks as '#', anything
// else as '?'. Every code is one byte there, so no column ever shifts. A
// byte 0x80-0x9F never goes out (terminals that honour 8-bit controls take
// it as one: 0x9B begins a control sequence): a glyph whose byte it would
// be gets its stand-in. The set CP437 is the screen's own, for terminals
// that show code page 437 whole: its bytes go out as they are, 0x80-0x9F
// too, except the codes a terminal takes as controls (0x01-0x1F, 0x7F, and
// 0x9B), which get stand-ins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Charset {
 public:
  // The bytes that show a code. Never a control character.
  std::string_view Glyph(std::uint8_t code) const {
    return std::string_view(glyphs_[code].bytes, glyphs_[code].size);
  }
  bool IsUtf8() const { return upper_ == nullptr; }
  // Whether a byte is a character in this single-byte set, rather than a
  // control or unassigned.
  bool HasCharacter(std::uint8_t byte) const {
    return byte < 0x80 || (upper_ != nullptr && upper_[byte - 0x80] != 0);
  }
  // The code for a byte 0x80-0xFF typed in a single-byte set: the code whose
  // glyph the byte stands for, '?' when code page 437 has none.
  std::uint8_t CodeOfTypedByte(std::uint8_t byte) const;
  std::string_view Name() const { return name_; }

  // `upper`: the Unicode code point of each byte 0x80-0xFF (0 where the byte
  // is a control or unassigned); nullptr for UTF-8. `shows_c1_bytes`: the
  // set's terminals show 0x80-0x9F (but 0x9B) as glyphs.
  Charset(std::string_view name, const char16_t* upper,
          bool shows_c1_bytes = false);

 private:
  struct Bytes {
    char bytes[3] = {};
    std::uint8_t size = 0;
  };
  std::string_view name_;
  const char16_t* upper_;
  Bytes glyphs_[256];
};

const Charset& Utf8Charset();

// The set of a name as NAMESMITH_CHARSET or a locale spells it ("UTF-8",
// "ISO-8859-1", "iso88591", "KOI8-R", "CP437", ...), matched regardless of
// case and of '-', '_' and blanks; nullptr when the name is not known.
const Charset* CharsetByName(std::string_view name);

// The set the terminal is taken to speak: the one NAMESMITH_CHARSET names;
// else the codeset of the LC_CTYPE locale the environment selects (UTF-8
// for the C and POSIX locales, and ASCII with stand-ins for a set not known
// here). nullopt when NAMESMITH_CHARSET is set to a name not known; the name
// is then left in `unknown`.
std::optional<const Charset*> CharsetFromEnvironment(std::string& unknown);

// The one-column stand-in for a code a single-byte set cannot show.
char StandIn(std::uint8_t code);

}  // namespace platform
