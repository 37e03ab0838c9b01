/*
 * Checks the character sets in both directions, from screen code to bytes sent and from typed byte
 * to code, and then how a set is chosen by name or by the environment. The tests walk tables of
 * cases and stream the case's label into the message, so a failure tells which row broke. Sets are
 * compared by address in places, so two spellings of one set must lead to the same object. The
 * last test changes the process's environment through a guard object that restores it at the end
 * of its scope.
 */
#include "platform/terminal/charset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

TEST(CharsetTest, GlyphsOfEachSetAreOneColumnEach) {
  // A frame corner, a shade, an accented letter, the paragraph sign (a
  // control byte with a glyph in some sets) and the arrow of ESC.
  const struct {
    const char* name;
    std::string corner, shade, letter, paragraph, escape;
  } kCases[] = {
      {"UTF-8", "\xE2\x95\x94", "\xE2\x96\x92", "\xC3\xA9", "\xC2\xB6",
       "\xE2\x86\x90"},
      {"ISO-8859-1", "+", "#", "\xE9", "\xB6", "?"},
      {"ISO-8859-15", "+", "#", "\xE9", "\xB6", "?"},
      {"CP1252", "+", "#", "\xE9", "\xB6", "?"},
      {"KOI8-R", "\xA5", "#", "?", "?", "?"},  // ▒ is 0x91 there
      // é is 0x82 in CP850: a C1 control to most terminals.
      {"CP850", "\xC9", "\xB1", "?", "\xF4", "?"},
      {"ASCII", "+", "#", "?", "?", "?"},
      {"KOI8-U", "\xA5", "#", "?", "?", "?"},
      {"CP866", "\xC9", "\xB1", "?", "?", "?"},
      // The screen's own set: its bytes as they are, except controls.
      {"CP437", "\xC9", "\xB1", "\x82", "?", "?"},
  };
  for (const auto& c : kCases) {
    const Charset* set = CharsetByName(c.name);
    ASSERT_NE(set, nullptr) << c.name;
    EXPECT_EQ(set->Glyph(0xC9), c.corner) << c.name;
    EXPECT_EQ(set->Glyph(0xB1), c.shade) << c.name;
    EXPECT_EQ(set->Glyph(0x82), c.letter) << c.name;
    EXPECT_EQ(set->Glyph(0x14), c.paragraph) << c.name;
    EXPECT_EQ(set->Glyph(0x1B), c.escape) << c.name;
    // UTF-8 stops here because its glyphs may be longer than one byte: 0xC9 goes out as E2 95 94.
    if (set->IsUtf8()) continue;
    for (int code = 0; code < 256; ++code) {
      const std::string_view glyph =
          set->Glyph(static_cast<std::uint8_t>(code));
      // An ASSERT, since glyph[0] is read next and an empty glyph has no first byte.
      ASSERT_EQ(glyph.size(), 1u) << c.name << " code " << code;
      // Where char is signed, 0xC9 would be -55 and pass for a control below 0x20.
      const auto byte = static_cast<unsigned char>(glyph[0]);
      EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << c.name << " code " << code;
      // Nor a C1 control: 0x9B (CSI) in no set, 0x80-0x9F only in CP437.
      EXPECT_NE(byte, 0x9B) << c.name << " code " << code;
      // Wrapped in a string_view to compare the text rather than two pointers.
      if (std::string_view(c.name) != "CP437") {
        EXPECT_FALSE(byte >= 0x80 && byte < 0xA0) << c.name << " code " << code;
      }
    }
  }
}

TEST(CharsetTest, StandInsFollowTheShape) {
  const struct {
    std::uint8_t code;
    char stand_in;
  } kCases[] = {
      {0xC4, '-'}, {0xCD, '-'}, {0xB3, '|'}, {0xBA, '|'}, {0xC9, '+'},
      {0xDA, '+'}, {0xC5, '+'}, {0xB0, '#'}, {0xB2, '#'}, {0xDB, '#'},
      {0xDF, '#'}, {0xFE, '#'}, {0x01, '?'}, {0xE0, '?'}, {0x00, ' '},
  };
  // ASCII has nothing from 0x80 up, so the line and block codes must all fall back to their shape.
  // Code 0 is expected as a blank, not '?'.
  const Charset& ascii = *CharsetByName("ASCII");
  for (const auto& c : kCases) {
    // The number is printed through int, as a uint8_t would be streamed as a character.
    EXPECT_EQ(ascii.Glyph(c.code), std::string(1, c.stand_in)) << int(c.code);
  }
}

TEST(CharsetTest, NamesAreMatchedLooselyAndUnknownOnesRefused) {
  EXPECT_EQ(CharsetByName("iso8859-1"), CharsetByName("ISO-8859-1"));
  EXPECT_EQ(CharsetByName("ISO_8859-1"), CharsetByName("latin1"));
  EXPECT_EQ(CharsetByName("utf8"), &Utf8Charset());
  EXPECT_EQ(CharsetByName("koi8r"), CharsetByName("KOI8-R"));
  EXPECT_EQ(CharsetByName("IBM437"), CharsetByName("cp437"));
  EXPECT_EQ(CharsetByName("EBCDIC"), nullptr);
  // An empty name is no set, not a default one.
  EXPECT_EQ(CharsetByName(""), nullptr);
}

TEST(CharsetTest, TypedBytesComeBackAsCodes) {
  const struct {
    const char* name;
    std::uint8_t byte, code;
  } kCases[] = {
      {"ISO-8859-1", 0xE9, 0x82},  // é
      {"ISO-8859-1", 0xDF, 0xE1},  // ß
      {"ISO-8859-1", 0xC3, '?'},   // Ã: not in code page 437
      {"KOI8-R", 0x80, 0xC4},      // ─
      {"KOI8-R", 0xC1, '?'},       // а
      {"CP437", 0x82, 0x82},      {"CP1252", 0x83, 0x9F},  // ƒ
      {"CP1252", 0x81, '?'},                               // unassigned
  };
  // Typing covers bytes that are never sent: 0x83 in CP1252 is read as code 0x9F, though as a C1
  // byte it does not go out.
  for (const auto& c : kCases) {
    EXPECT_EQ(CharsetByName(c.name)->CodeOfTypedByte(c.byte), c.code)
        << c.name << " " << int(c.byte);
  }
}

// Sets the variables for one case and puts the old values back after it.
class Environment {
 public:
  explicit Environment(
      std::initializer_list<std::pair<const char*, const char*>> vars) {
    // All four variables are cleared before any is set, so a case sees only what it lists and not
    // the locale of whoever runs the test. A variable outside these four would not be restored.
    for (const char* name :
         {"NAMESMITH_CHARSET", "LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* old = std::getenv(name);
      // The value is copied, because setenv and unsetenv may invalidate the pointer getenv
      // returned.
      saved_.push_back(
          {name, old ? std::optional<std::string>(old) : std::nullopt});
      unsetenv(name);
    }
    for (const auto& [name, value] : vars) setenv(name, value, 1);
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      // A variable that was set but empty is put back as empty, and one that was absent is removed
      // again.
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(CharsetTest, TheVariableThenTheLocaleDecide) {
  const struct {
    const char* what;
    std::initializer_list<std::pair<const char*, const char*>> vars;
    const char* set;
  } kCases[] = {
      {"nothing set", {}, "UTF-8"},
      {"C locale", {{"LC_ALL", "C"}}, "UTF-8"},
      {"POSIX locale", {{"LANG", "POSIX"}}, "UTF-8"},
      {"UTF-8 locale", {{"LC_ALL", "C.UTF-8"}}, "UTF-8"},
      // Locales that are not installed still name their set.
      {"Latin-1 locale", {{"LANG", "de_DE.ISO-8859-1"}}, "ISO-8859-1"},
      {"modifier", {{"LC_CTYPE", "de_DE.iso885915@euro"}}, "ISO-8859-15"},
      {"LC_ALL first",
       {{"LC_ALL", "ru_RU.KOI8-R"}, {"LANG", "C.UTF-8"}},
       "KOI8-R"},
      {"set not known here", {{"LANG", "ja_JP.EUC-JP"}}, "ASCII"},
      {"variable over locale",
       {{"NAMESMITH_CHARSET", "cp437"}, {"LC_ALL", "C.UTF-8"}},
       "CP437"},
      {"empty variable",
       {{"NAMESMITH_CHARSET", ""}, {"LANG", "x.KOI8-R"}},
       "KOI8-R"},
  };
  for (const auto& c : kCases) {
    // Built anew for each case, so its destructor has restored the variables before the next one
    // saves them.
    Environment environment(c.vars);
    std::string unknown;
    const auto set = CharsetFromEnvironment(unknown);
    ASSERT_TRUE(set.has_value()) << c.what;
    // The set's own name is compared, not the spelling given: "cp437" yields "CP437", and
    // "de_DE.iso885915@euro" yields "ISO-8859-15" without its modifier.
    EXPECT_EQ((*set)->Name(), c.set) << c.what;
  }
  Environment environment({{"NAMESMITH_CHARSET", "Klingon-8"}});
  std::string unknown;
  // An unknown name in the variable is refused, while an unknown codeset in a locale, such as
  // EUC-JP above, falls back to ASCII.
  EXPECT_FALSE(CharsetFromEnvironment(unknown).has_value());
  EXPECT_EQ(unknown, "Klingon-8");
}

}  // namespace
}  // namespace platform
