/*
 * Tests the styles against written-out results and against rules that hold whatever the text.
 * Position in kExpected stands for the style number less one, which the tests by number rely on,
 * while the property test walks the table and puts each text of PropertyTexts through every style,
 * alone and after each of the six. UpperKey and the word rule of NameCaseText have tests of their
 * own.
 */
#include "stylekit/styles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Style {
  const char* name;
  StyleFunction apply;
};
const Style kExpected[] = {
    {"FunText", FunText},
    {"EliteText", EliteText},
    {"EliteText2", EliteText2},
    {"UpcaseText", UpcaseText},
    {"LowerCaseText", LowerCaseText},
    {"NameCaseText", NameCaseText},
};

bool IsAsciiLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Code page 437: é 0x82, ü 0x81.
TEST(Styles, WorkedExamples) {
  struct Row {
    ShortString input;
    ShortString out[6];  // styles 1 to 6
  };
  // FunText on "McDonald", letter by letter: M and c are odd letters of the alphabet and go
  // capital, D is the fourth and goes small, which starts "MCd".
  const Row rows[] = {
      {"Amazing User",
       {"AMAzInG USEr", "aMaZiNG uSeR", "AmAzIng UsEr", "AMAZING USER",
        "amazing user", "Amazing User"}},
      {"ZORRO", {"zOrrO", "ZoRRo", "zOrrO", "ZORRO", "zorro", "Zorro"}},
      {"McDonald",
       {"MCdOnAld", "MCDoNaLD", "mcdOnAld", "MCDONALD", "mcdonald",
        "Mcdonald"}},
      {"john o'neil-smith",
       {"jOhn O'nEIl-SMIth", "JoHN o'NeiL-SMiTH", "jOhn O'nEIl-smIth",
        "JOHN O'NEIL-SMITH", "john o'neil-smith", "John O'neil-smith"}},
      {"123abc def",
       {"123AbC dEf", "123aBC DeF", "123Abc dEf", "123ABC DEF", "123abc def",
        "123Abc Def"}},
      {"\x82lan vital",
       {"\x82lAn vItAl", "\x82LaN ViTaL", "\x82lAn vItAl", "\x82LAN VITAL",
        "\x82lan vital", "\x82Lan Vital"}},
      {"Jos\x82 M\x81ller",
       {"jOS\x82 M\x81llEr", "JoS\x82 M\x81LLeR", "jOs\x82 m\x81llEr",
        "JOS\x82 M\x81LLER", "jos\x82 m\x81ller", "Jos\x82 M\x81ller"}},
      {"", {"", "", "", "", "", ""}},
  };
  for (const Row& row : rows) {
    for (int number = 1; number <= 6; ++number) {
      EXPECT_EQ(StyleByNumber(number)(row.input), row.out[number - 1])
          << kExpected[number - 1].name << " of \"" << row.input << "\"";
    }
  }
}

TEST(Styles, NumbersSelectTheStyles) {
  for (int number = 1; number <= 6; ++number) {
    EXPECT_EQ(StyleByNumber(number), kExpected[number - 1].apply) << number;
  }
  EXPECT_EQ(StyleByNumber(0), nullptr);
  EXPECT_EQ(StyleByNumber(7), nullptr);
  EXPECT_EQ(StyleByNumber(-1), nullptr);
}

// Texts that between them hold every byte value, the empty text and texts
// of the full 255 characters.
std::vector<ShortString> PropertyTexts() {
  std::vector<ShortString> texts = {"", " ", "  lead and  double  spaces ",
                                    "a\tb c", "\x82\x90\x81 x"};
  ShortString all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  texts.push_back(all.substr(0, 128));
  texts.push_back(all.substr(128));
  texts.push_back(all.substr(1));  // 255 characters
  ShortString long_text;
  // The five-byte pattern repeats 51 times to fill 255; i % 5 stays below 5, so the literal's
  // closing zero is not taken.
  for (int i = 0; i < 255; ++i) long_text += "aB c\x82"[i % 5];
  texts.push_back(long_text);
  return texts;
}

ShortString FlipAsciiCase(ShortString text) {
  for (char& ch : text) {
    // 0x20 is the one bit between the cases: 'A' 0x41, 'a' 0x61. Without the letter test '@' would
    // turn into '`'.
    if (IsAsciiLetter(static_cast<unsigned char>(ch))) ch ^= 0x20;
  }
  return text;
}

TEST(Styles, ChangeOnlyTheCaseOfAsciiLettersAndIgnoreInputCase) {
  for (const Style& style : kExpected) {
    for (const ShortString& text : PropertyTexts()) {
      const ShortString out = style.apply(text);
      // An assertion, not an expectation: the loop below indexes out by the positions of text, so
      // a shorter result must end the test here.
      ASSERT_EQ(out.size(), text.size()) << style.name;
      for (std::size_t i = 0; i < text.size(); ++i) {
        const auto in = static_cast<unsigned char>(text[i]);
        const auto got = static_cast<unsigned char>(out[i]);
        if (IsAsciiLetter(in)) {
          // Setting bit 0x20 on both sides folds the case away: 'M' 0x4D and 'm' 0x6D both give
          // 0x6D, so only a change to another letter fails.
          EXPECT_EQ(got | 0x20, in | 0x20)
              << style.name << " changed letter " << int(in);
        } else {
          EXPECT_EQ(got, in) << style.name << " changed byte " << int(in);
        }
      }
      EXPECT_EQ(style.apply(out), out) << style.name << " not idempotent";
      EXPECT_EQ(style.apply(FlipAsciiCase(text)), out)
          << style.name << " depends on input case";
      for (const Style& before : kExpected) {
        // An earlier style must leave no trace: "ZORRO" through EliteText is "ZoRRo", and FunText
        // makes "zOrrO" of either.
        EXPECT_EQ(style.apply(before.apply(text)), out)
            << style.name << " after " << before.name;
      }
    }
  }
}

TEST(NameCaseText, OnlyASpaceStartsAWord) {
  EXPECT_EQ(NameCaseText("a\tb c"), "A\tb C");
  EXPECT_EQ(NameCaseText("  two  spaces"), "  Two  Spaces");
  // The digit and the leading 0x82 leave the wait for a letter open, so u and t rise; the period
  // and hyphen do not open a new one, so y and z stay small.
  EXPECT_EQ(NameCaseText("x.y-z 4u \x82t\x82"), "X.y-z 4U \x82T\x82");
}

TEST(UpperKey, RaisesOnlySmallAsciiLetters) {
  EXPECT_EQ(UpperKey("/n"), "/N");
  EXPECT_EQ(UpperKey("y"), "Y");
  EXPECT_EQ(UpperKey("\x82"), "\x82");
  for (int c = 0; c < 256; ++c) {
    const ShortString text(1, static_cast<char>(c));
    const int expected = c >= 'a' && c <= 'z' ? c - 32 : c;
    // The cast keeps bytes from 128 up positive where char is signed; 0x82 would otherwise read as
    // -126 and miss the expected 130.
    EXPECT_EQ(static_cast<unsigned char>(UpperKey(text)[0]), expected) << c;
    EXPECT_EQ(UpcaseText(text), UpperKey(text)) << c;
  }
}

}  // namespace
