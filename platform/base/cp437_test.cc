/*
 * Checks the mapping between code page 437 codes and Unicode in both directions. SingleCodePoint
 * is a strict UTF-8 decoder of the tests' own, so glyph bytes are judged without relying on the
 * encoder under test. Fixed cases pin chosen glyphs and code points, while the loops go through
 * the codes: a glyph must be one printable character and, except for 0x00, lead back to its code.
 */
#include "platform/base/cp437.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform {
namespace {

// Decodes a whole string as exactly one UTF-8 code point in shortest form;
// nothing if it is anything else.
std::optional<char32_t> SingleCodePoint(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t size;
  char32_t cp;
  // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only values
  // past 0x10FFFF, so they end in the last branch along with stray continuation bytes.
  if (lead < 0x80) {
    size = 1, cp = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (s.size() != size) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: for E2 98 BA, 0x02 becomes 0x98 and then 0x263A.
    cp = (cp << 6) | (c & 0x3F);
  }
  // Indexed by length: E0 80 80 has three bytes but gives 0, below 0x800, so it is refused as
  // overlong.
  const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[size] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  return cp;
}

TEST(Cp437Test, AnchorGlyphs) {
  const struct {
    std::uint8_t code;
    const char* glyph;
  } kCases[] = {
      {0x00, " "},      {0x01, "☺"}, {0x07, "•"}, {0x0A, "◙"}, {0x1B, "←"},
      {0x1F, "▼"},      {0x20, " "}, {0x41, "A"}, {0x7E, "~"}, {0x7F, "⌂"},
      {0x80, "Ç"},      {0x81, "ü"}, {0x82, "é"}, {0x90, "É"}, {0x9E, "₧"},
      {0xB0, "░"},      {0xB3, "│"}, {0xC4, "─"}, {0xC9, "╔"}, {0xDA, "┌"},
      {0xDB, "█"},      {0xE1, "ß"}, {0xE6, "µ"}, {0xFA, "·"}, {0xFE, "■"},
      {0xFF, "\u00A0"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Cp437Glyph(c.code), c.glyph) << int{c.code};
  }
}

TEST(Cp437Test, EveryGlyphIsOnePrintableCodePoint) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const std::string_view glyph = Cp437Glyph(static_cast<std::uint8_t>(code));
    const std::optional<char32_t> cp = SingleCodePoint(glyph);
    ASSERT_TRUE(cp.has_value());
    // A C1 control is encoded as C2 80 to C2 9F, whose bytes pass both checks below, so the
    // decoded value is tested.
    EXPECT_FALSE(*cp >= 0x80 && *cp < 0xA0) << "C1 control";
    for (const char ch : glyph) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_GE(b, 0x20);
      EXPECT_NE(b, 0x7F);
    }
  }
}

// Code 0x00 is shown as the space and so reads back as 0x20; every other
// code has a glyph of its own.
TEST(Cp437Test, EveryCodeButZeroRoundTrips) {
  for (int code = 1; code < 256; ++code) {
    const std::optional<char32_t> cp =
        SingleCodePoint(Cp437Glyph(static_cast<std::uint8_t>(code)));
    ASSERT_TRUE(cp.has_value()) << code;
    EXPECT_EQ(Cp437FromCodePoint(*cp), std::optional<std::uint8_t>(code))
        << code;
  }
  EXPECT_EQ(Cp437FromCodePoint(U' '), std::optional<std::uint8_t>(0x20));
}

// Code points are not codes: U+0001 and U+007F give nothing, although codes 0x01 and 0x7F exist,
// since their glyphs are U+263A and U+2302.
TEST(Cp437Test, CodePointsToCodes) {
  const struct {
    char32_t code_point;
    std::optional<std::uint8_t> code;
  } kCases[] = {
      {U'a', 'a'},
      {U'~', '~'},
      {U'é', 130},
      {U'Ñ', 0xA5},
      {U'☺', 0x01},
      {U'♪', 0x0D},
      {U'⌂', 0x7F},
      {U'\u00A0', 0xFF},
      {U'ß', 0xE1},
      {U'\u03B2', 0xE1},  // beta
      {U'\u00B5', 0xE6},
      {U'\u03BC', 0xE6},  // micro sign, mu
      {U'\u03A9', 0xEA},
      {U'\u2126', 0xEA},  // omega, ohm sign
      {U'\u0001', std::nullopt},
      {U'\u007F', std::nullopt},
      {U'\u0080', std::nullopt},
      {U'€', std::nullopt},
      {U'\U0001F600', std::nullopt},
      {U'ø', std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Cp437FromCodePoint(c.code_point), c.code)
        << std::hex << static_cast<unsigned>(c.code_point);
  }
}

}  // namespace
}  // namespace platform
