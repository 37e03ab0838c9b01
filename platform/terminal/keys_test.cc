#include "platform/terminal/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

std::vector<int> Drain(KeyDecoder& decoder) {
  std::vector<int> keys;
  while (decoder.HasKey()) keys.push_back(decoder.NextKey().code);
  return keys;
}

// Feeds the bytes at once, then lets every wait run out.
std::vector<int> DecodeAll(std::string_view bytes) {
  KeyDecoder decoder;
  decoder.Feed(bytes, 1000);
  decoder.Tick(1000 + KeyDecoder::kSequenceLagMs);
  return Drain(decoder);
}

TEST(KeyDecoderTest, TranslatesBytesToPcKeyCodes) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
  } kCases[] = {
      // clang-format off
      {"letter", "a", {'a'}},
      {"enter is CR", "\r", {13}},
      {"LF is ctrl+enter", "\n", {10}},
      {"DEL is backspace", "\x7f", {8}},
      {"BS is backspace", "\x08", {8}},
      {"tab", "\t", {9}},
      {"ctrl+A", "\x01", {1}},
      {"ctrl+B arrives as 2", "\x02", {2}},
      {"ctrl+C arrives as 3", "\x03", {3}},
      {"ctrl+Z", "\x1a", {26}},
      {"ctrl+backslash is a key", "\x1c", {28}},
      {"ctrl+@ is 0,3", std::string(1, '\0'), {0, 3}},
      {"lone ESC", "\x1b", {27}},
      {"up", "\x1b[A", {0, 72}},
      {"down", "\x1b[B", {0, 80}},
      {"right", "\x1b[C", {0, 77}},
      {"left", "\x1b[D", {0, 75}},
      {"up, application mode", "\x1bOA", {0, 72}},
      {"left, application mode", "\x1bOD", {0, 75}},
      {"home CSI H", "\x1b[H", {0, 71}},
      {"home SS3 H", "\x1bOH", {0, 71}},
      {"home 1~", "\x1b[1~", {0, 71}},
      {"home 7~", "\x1b[7~", {0, 71}},
      {"end CSI F", "\x1b[F", {0, 79}},
      {"end SS3 F", "\x1bOF", {0, 79}},
      {"end 4~", "\x1b[4~", {0, 79}},
      {"end 8~", "\x1b[8~", {0, 79}},
      {"pgup", "\x1b[5~", {0, 73}},
      {"pgdn", "\x1b[6~", {0, 81}},
      {"ins", "\x1b[2~", {0, 82}},
      {"del", "\x1b[3~", {0, 83}},
      {"F1 SS3", "\x1bOP", {0, 59}},
      {"F4 SS3", "\x1bOS", {0, 62}},
      {"F1 linux console", "\x1b[[A", {0, 59}},
      {"F4 linux console", "\x1b[[D", {0, 62}},
      {"F5 linux console", "\x1b[[E", {0, 63}},
      {"F1 11~", "\x1b[11~", {0, 59}},
      {"F4 14~", "\x1b[14~", {0, 62}},
      {"F5 15~", "\x1b[15~", {0, 63}},
      {"F6 17~", "\x1b[17~", {0, 64}},
      {"F7 18~", "\x1b[18~", {0, 65}},
      {"F8 19~", "\x1b[19~", {0, 66}},
      {"F9 20~", "\x1b[20~", {0, 67}},
      {"F10 21~", "\x1b[21~", {0, 68}},
      {"F11", "\x1b[23~", {0, 133}},
      {"F12", "\x1b[24~", {0, 134}},
      {"ctrl+up", "\x1b[1;5A", {0, 141}},
      {"shift+F1", "\x1b[1;2P", {0, 84}},
      {"ctrl+del", "\x1b[3;5~", {0, 147}},
      {"ctrl+F3 in SS3 form", "\x1bO5R", {0, 96}},
      {"shift+tab", "\x1b[Z", {0, 15}},
      {"keypad enter", "\x1bOM", {13}},
      {"unknown CSI swallowed", "\x1b[99~x", {'x'}},
      {"focus report swallowed", "\x1b[I\x1b[O", {}},
      {"unknown SS3 swallowed", "\x1bOXy", {'y'}},
      {"unknown linux console key swallowed", "\x1b[[Zq", {'q'}},
      {"private CSI swallowed", "\x1b[?1;2c", {}},
      {"sequence broken by ESC", "\x1b[1\x1b[B", {0, 80}},
      {"cut-off sequence swallowed", "\x1b[1;", {}},
      {"UTF-8 e acute", "\xc3\xa9", {130}},
      {"UTF-8 box drawing", "\xe2\x94\x80", {196}},
      {"UTF-8 euro sign, not in code page 437", "\xe2\x82\xacz", {'?', 'z'}},
      {"UTF-8 emoji, not in code page 437", "\xf0\x9f\x98\x80", {'?'}},
      {"UTF-8 c circumflex, not in code page 437", "\xc4\x89", {'?'}},
      {"Latin-1 e acute is itself", "\xe9t", {0xe9, 't'}},
      {"lone C1 byte in UTF-8 is a control", "\x82z", {'z'}},
      {"cut UTF-8 at silence is itself", "\xc3", {0xc3}},
      {"overlong encoding is bytes", "\xc0\xaf", {0xc0, 0xaf}},
      {"surrogate is bytes", "\xed\xa0\xbf", {0xed, 0xa0, 0xbf}},
      // clang-format on
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DecodeAll(c.bytes), c.keys) << c.name;
  }
}

TEST(KeyDecoderTest, ModifiersGiveThePcCodesOfTheKeysTheyHold) {
  // xterm's modifier parameter is 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8).
  const struct {
    const char* name;
    const char* bytes;
    std::vector<int> keys;
  } kCases[] = {
      // clang-format off
      {"shift+F2", "\x1b[1;2Q", {0, 85}},
      {"ctrl+F5", "\x1b[15;5~", {0, 98}},
      {"alt+F10", "\x1b[21;3~", {0, 113}},
      {"alt+F1", "\x1b[1;3P", {0, 104}},
      {"shift+F11", "\x1b[23;2~", {0, 135}},
      {"ctrl+F12", "\x1b[24;5~", {0, 138}},
      {"alt+F12", "\x1b[24;3~", {0, 140}},
      {"ctrl+shift+F1 is ctrl+F1", "\x1b[1;6P", {0, 94}},
      {"ctrl+home", "\x1b[1;5H", {0, 119}},
      {"ctrl+end", "\x1b[1;5F", {0, 117}},
      {"ctrl+pgup", "\x1b[5;5~", {0, 132}},
      {"ctrl+pgdn", "\x1b[6;5~", {0, 118}},
      {"ctrl+ins", "\x1b[2;5~", {0, 146}},
      {"ctrl+left", "\x1b[1;5D", {0, 115}},
      {"ctrl+down", "\x1b[1;5B", {0, 145}},
      {"alt+down", "\x1b[1;3B", {0, 160}},
      {"alt+pgdn", "\x1b[6;3~", {0, 161}},
      {"ctrl+alt+up is alt+up", "\x1b[1;7A", {0, 152}},
      {"meta+up is alt+up", "\x1b[1;9A", {0, 152}},
      {"shift+up is up", "\x1b[1;2A", {0, 72}},
      {"keypad 5", "\x1b[E", {0, 76}},
      {"ctrl+keypad 5", "\x1b[1;5E", {0, 143}},
      {"alt with ctrl+up is alt+up", "\x1b\x1b[1;5A", {0, 152}},
      {"a cursor position report is still none", "\x1b[12;5R", {}},
      // clang-format on
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DecodeAll(c.bytes), c.keys) << c.name;
  }
}

TEST(KeyDecoderTest, PcCodesAreTakenAsTheyCome) {
  // A console that gives the PC's codes: no sequence, no wait for one, and
  // a burst still is no keystroke.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
    bool typed;
  } kCases[] = {
      {"Esc, at once", "\x1b", {27}, true},
      {"an extended key", std::string("\0\x54", 2), {0, 84}, true},
      {"Ctrl+@ is 0 twice", std::string("\0\0", 2), {0, 3}, true},
      {"ESC [ A is three keys", "\x1b[A", {27, '[', 'A'}, false},
      {"CR LF is two", "\r\n", {13, 10}, false},
      {"a code beyond ASCII", "\x82", {0x82}, true},
  };
  for (const auto& c : kCases) {
    KeyDecoder decoder;
    decoder.TakePcCodes();
    decoder.Feed(c.bytes, 1000);
    decoder.Tick(1000 + KeyDecoder::kBurstGapMs);
    std::vector<int> codes;
    while (decoder.HasKey()) {
      const KeyDecoder::Key key = decoder.NextKey();
      codes.push_back(key.code);
      EXPECT_EQ(key.typed, c.typed) << c.name << ", key " << key.code;
    }
    EXPECT_EQ(codes, c.keys) << c.name;
  }
}

// The PC's second codes for Alt+A to Alt+Z, in the order of the alphabet.
constexpr int kAltLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                 36, 37, 38, 50, 49, 24, 25, 16, 19,
                                 31, 20, 22, 47, 17, 45, 21, 44};

TEST(KeyDecoderTest, AltLettersAreZeroAndTheLetterKeysCode) {
  // Small, capital and with Ctrl (ESC and the control byte): one key each.
  // Ctrl+H, Ctrl+I and Ctrl+M are Backspace, Tab and Enter, tested below.
  for (int i = 0; i < 26; ++i) {
    const std::vector<int> alt = {0, kAltLetters[i]};
    const char small = static_cast<char>('a' + i);
    const char capital = static_cast<char>('A' + i);
    const char control = static_cast<char>(1 + i);
    EXPECT_EQ(DecodeAll(std::string{'\x1b', small}), alt) << small;
    EXPECT_EQ(DecodeAll(std::string{'\x1b', capital}), alt) << capital;
    if (control != 8 && control != 9 && control != 13) {
      EXPECT_EQ(DecodeAll(std::string{'\x1b', control}), alt)
          << "ctrl " << small;
    }
  }
}

TEST(KeyDecoderTest, AltWithOtherKeys) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
  } kCases[] = {
      // clang-format off
      {"alt+1", "\x1b" "1", {0, 120}},
      {"alt+9", "\x1b" "9", {0, 128}},
      {"alt+0", "\x1b" "0", {0, 129}},
      {"alt+shift+1 is alt+1", "\x1b!", {0, 120}},
      {"alt+shift+0 is alt+0", "\x1b)", {0, 129}},
      {"alt+minus", "\x1b-", {0, 130}},
      {"alt+underscore is alt+minus", "\x1b_", {0, 130}},
      {"alt+equals", "\x1b=", {0, 131}},
      {"alt+plus is alt+equals", "\x1b+", {0, 131}},
      {"alt+[ alone", "\x1b[", {0, 26}},
      {"alt+{", "\x1b{", {0, 26}},
      {"alt+] alone", "\x1b]", {0, 27}},
      {"alt+;", "\x1b;", {0, 39}},
      {"alt+'", "\x1b'", {0, 40}},
      {"alt+backquote", "\x1b`", {0, 41}},
      {"alt+tilde", "\x1b~", {0, 41}},
      {"alt+backslash", "\x1b\\", {0, 43}},
      {"alt+,", "\x1b,", {0, 51}},
      {"alt+.", "\x1b.", {0, 52}},
      {"alt+/", "\x1b/", {0, 53}},
      {"alt+?", "\x1b?", {0, 53}},
      {"alt+O alone", "\x1bO", {0, 24}},
      {"alt+P alone", "\x1bP", {0, 25}},
      {"alt+X alone", "\x1bX", {0, 45}},
      {"alt+^ alone is alt+6", "\x1b^", {0, 125}},
      {"alt+backspace as DEL", "\x1b\x7f", {0, 14}},
      {"alt+backspace as BS", "\x1b\x08", {0, 14}},
      {"alt+tab", "\x1b\t", {0, 165}},
      {"alt+enter", "\x1b\r", {0, 28}},
      {"alt+enter as CR LF", "\x1b\r\n", {0, 28}},
      {"alt+esc", "\x1b\x1b", {0, 1}},
      {"alt+esc then a key", "\x1b\x1bq", {0, 1, 'q'}},
      {"three ESCs", "\x1b\x1b\x1b", {0, 1, 27}},
      {"ctrl+alt+@ is alt+2", std::string("\x1b\0", 2), {0, 121}},
      {"ctrl+alt+backslash", "\x1b\x1c", {0, 43}},
      {"ctrl+alt+]", "\x1b\x1d", {0, 27}},
      {"ctrl+alt+^ is alt+6", "\x1b\x1e", {0, 125}},
      {"ctrl+alt+_ is alt+minus", "\x1b\x1f", {0, 130}},
      {"alt+space is a space", "\x1b ", {' '}},
      {"alt+e acute is e acute", "\x1b\xc3\xa9", {130}},
      {"alt+euro sign", "\x1b\xe2\x82\xac", {'?'}},
      {"alt+cut UTF-8 is the lead byte", "\x1b\xc3", {0xc3}},
      {"alt+up", "\x1b\x1b[A", {0, 152}},
      {"alt+F1", "\x1b\x1bOP", {0, 104}},
      {"alt+up with modifier", "\x1b[1;3A", {0, 152}},
      {"ESC [ then a control", "\x1b[\r", {0, 26, 13}},
      {"ESC O then a control", "\x1bO\t", {0, 24, 9}},
      {"ESC ] then a control", "\x1b]\x7f", {0, 27, 8}},
      {"ESC P then ESC starts anew", "\x1bP\x1b[B", {0, 25, 0, 80}},
      // clang-format on
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DecodeAll(c.bytes), c.keys) << c.name;
  }
}

TEST(KeyDecoderTest, SequencesThatNameNoKeyAreSwallowedWhole) {
  // Each followed by y: the key after it is whole and is the only key.
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      // clang-format off
      {"old mouse report, click at column 57 row 5", "\x1b[M Y%"},
      {"old mouse report with control bytes", "\x1b[M\x1b\r\x1b"},
      {"old mouse report with high bytes", "\x1b[M\xff\xc3\xa9"},
      {"old mouse report cut by silence", "\x1b[M Y"},
      {"urxvt mouse report", "\x1b[32;57;5M"},
      {"SGR mouse press and release", "\x1b[<0;57;5M\x1b[<0;57;5m"},
      {"focus in and out", "\x1b[I\x1b[O"},
      {"paste markers", "\x1b[200~\x1b[201~"},
      {"unknown CSI", "\x1b[99~"},
      {"unknown SS3", "\x1bOX"},
      {"unknown linux console key", "\x1b[[Z"},
      {"private CSI reply", "\x1b[?1;2c"},
      {"long device attributes reply",
       "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28;29;42;44;52c"},
      {"CSI of 300 parameter bytes", "\x1b[" + std::string(300, '1') + "~"},
      {"SS3 of 100 parameter bytes", "\x1bO" + std::string(100, '5') + "P"},
      {"OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07"},
      {"OSC ended by ESC backslash", "\x1b]0;Yes\x1b\\"},
      {"DCS reply", "\x1bP1+r544e=787465726d\x1b\\"},
      {"SOS string", "\x1bXyes\x1b\\"},
      {"PM string", "\x1b^yes\x1b\\"},
      {"APC reply", "\x1b_Gi=1;OK\x1b\\"},
      {"OSC of 5000 bytes", "\x1b]52;c;" + std::string(5000, 'Y') + "\x07"},
      {"string with control bytes", "\x1bPq\r\n\x03\x7f\x07"},
      {"string cut by silence", "\x1b]11;rgb:00"},
      {"string cut by silence after ESC", "\x1b]11;rgb:00\x1b"},
      {"cut-off sequence", "\x1b[1;"},
      // clang-format on
  };
  for (const auto& c : kCases) {
    KeyDecoder decoder;
    decoder.Feed(c.bytes, 1000);
    decoder.Tick(1000 + KeyDecoder::kSequenceLagMs);
    decoder.Feed("y", 2000);
    decoder.Tick(3000);
    EXPECT_EQ(Drain(decoder), std::vector<int>{'y'}) << c.name;
    EXPECT_FALSE(decoder.Pending()) << c.name;
  }

  // What breaks a sequence off is a key, or the start of the next one.
  EXPECT_EQ(DecodeAll("\x1b[" + std::string(40, '2') + "\ry"),
            (std::vector<int>{13, 'y'}));
  EXPECT_EQ(DecodeAll("\x1b]11;rgb\x1b[A"), (std::vector<int>{0, 72}));
  EXPECT_EQ(DecodeAll("\x1b[M Y%y"), std::vector<int>{'y'});
}

// Feeds each chunk at its time, then lets the wait run out.
std::vector<int> DecodeTimed(
    const std::vector<std::pair<std::string, int>>& chunks) {
  KeyDecoder decoder;
  int now = 0;
  for (const auto& [bytes, at] : chunks) {
    now = at;
    decoder.Tick(now);
    decoder.Feed(bytes, now);
  }
  decoder.Tick(now + KeyDecoder::kSequenceLagMs);
  return Drain(decoder);
}

TEST(KeyDecoderTest, BytesTogetherWithinTheWaitAndApartAfterIt) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, int>> chunks;
    std::vector<int> keys;
  } kCases[] = {
      // clang-format off
      {"ESC then y at 49 ms: alt+y", {{"\x1b", 0}, {"y", 49}}, {0, 21}},
      {"ESC then y at 50 ms: ESC and y", {{"\x1b", 0}, {"y", 50}}, {27, 'y'}},
      {"ESC [ then M at 249 ms: a mouse report",
       {{"\x1b[", 0}, {"M", 249}, {" Y%", 400}}, {}},
      {"ESC [ then A at 250 ms: alt+[ and A",
       {{"\x1b[", 0}, {"A", 250}}, {0, 26, 'A'}},
      {"ESC ] then text at 249 ms: a string", {{"\x1b]", 0}, {"0;x", 249}}, {}},
      {"ESC ] then y at 250 ms: alt+] and y",
       {{"\x1b]", 0}, {"y", 250}}, {0, 27, 'y'}},
      {"string ended by silence, then a key",
       {{"\x1b]0;a", 0}, {"b", 240}, {"y", 490}}, {'y'}},
      {"string's ESC then backslash at 249 ms",
       {{"\x1b]0;a\x1b", 0}, {"\\y", 249}}, {'y'}},
      {"CR LF in one read: one enter", {{"\r\n", 0}}, {13}},
      {"CR then LF at 249 ms: one enter", {{"\r", 0}, {"\n", 249}}, {13}},
      {"CR then LF at 250 ms: enter and ctrl+enter",
       {{"\r", 0}, {"\n", 250}}, {13, 10}},
      {"CR NUL in one read: one enter", {{std::string("\r\0", 2), 0}}, {13}},
      {"CR then NUL at 249 ms: one enter",
       {{"\r", 0}, {std::string(1, '\0'), 249}}, {13}},
      {"CR then NUL at 250 ms: enter and ctrl+@",
       {{"\r", 0}, {std::string(1, '\0'), 250}}, {13, 0, 3}},
      {"only the byte after the CR is taken",
       {{"\r\n\n\r\r\n", 0}}, {13, 10, 13, 13}},
      {"LF before CR is ctrl+enter", {{"\n\r", 0}}, {10, 13}},
      {"a key between CR and LF", {{"\ry\n", 0}}, {13, 'y', 10}},
      // clang-format on
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DecodeTimed(c.chunks), c.keys) << c.name;
  }
}

// Feeds each chunk at its time, then lets every wait run out; returns the
// keys and whether each was typed.
std::vector<KeyDecoder::Key> DecodeKeys(
    const std::vector<std::pair<std::string, int>>& chunks) {
  KeyDecoder decoder;
  int now = 0;
  for (const auto& [bytes, at] : chunks) {
    decoder.Tick(now = at);
    decoder.Feed(bytes, now);
  }
  decoder.Tick(now + KeyDecoder::kSequenceLagMs);
  std::vector<KeyDecoder::Key> keys;
  while (decoder.HasKey()) keys.push_back(decoder.NextKey());
  return keys;
}

TEST(KeyDecoderTest, OnlyAKeystrokeOfItsOwnIsTyped) {
  // What a terminal sends that no one typed, and what someone did: the
  // keys, all typed or none. Times in ms.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, int>> chunks;
    std::vector<int> keys;
    bool typed;
  } kCases[] = {
      // clang-format off
      {"y alone", {{"y", 0}}, {'y'}, true},
      {"y 100 ms after the key before", {{"n", 0}, {"y", 100}}, {'n', 'y'}, true},
      {"y 10 ms after the key before, a fast typist's rollover",
       {{"n", 0}, {"y", 10}}, {'n', 'y'}, true},
      {"y 5 ms after the key before", {{"n", 0}, {"y", 5}}, {'n', 'y'}, true},
      {"y 4 ms after the key before", {{"n", 0}, {"y", 4}}, {'n', 'y'}, false},
      {"a paste typed out a millisecond a key",
       {{"y", 0}, {"e", 1}, {"s", 2}}, {'y', 'e', 's'}, false},
      {"a pasted line", {{"4 years, says hi\r", 0}},
       {'4', ' ', 'y', 'e', 'a', 'r', 's', ',', ' ', 's', 'a', 'y', 's', ' ',
        'h', 'i', 13}, false},
      {"keys queued together", {{"yy", 0}}, {'y', 'y'}, false},
      {"a key behind a mouse report", {{"\x1b[M Y%y", 0}}, {'y'}, false},
      {"the tail of a reply that lagged too long",
       {{"\x1b[?2004;2", 0}, {"$y", 250}}, {'$', 'y'}, false},
      {"an arrow key", {{"\x1b[A", 0}}, {0, 72}, true},
      {"an arrow key over a slow link", {{"\x1b[", 0}, {"A", 200}}, {0, 72}, true},
      {"alt+2 as ESC NUL", {{std::string("\x1b\0", 2), 0}}, {0, 121}, true},
      {"enter as CR LF", {{"\r\n", 0}}, {13}, true},
      {"CR and LF 60 ms apart: one enter", {{"\r", 0}, {"\n", 60}}, {13}, true},
      {"keypad 9 split 60 ms by a slow link", {{"\x1bO", 0}, {"y", 60}}, {'9'}, true},
      // clang-format on
  };
  for (const auto& c : kCases) {
    std::vector<int> codes;
    for (const KeyDecoder::Key& key : DecodeKeys(c.chunks)) {
      codes.push_back(key.code);
      EXPECT_EQ(key.typed, c.typed) << c.name << ", key " << key.code;
    }
    EXPECT_EQ(codes, c.keys) << c.name;
  }
  // A key 4 ms after the late LF of an Enter is not alone; 5 ms after it is.
  for (const int at : {64, 65}) {
    const auto after_lf = DecodeKeys({{"\r", 0}, {"\n", 60}, {"y", at}});
    ASSERT_EQ(after_lf.size(), 2u);
    EXPECT_TRUE(after_lf[0].typed);
    EXPECT_EQ(after_lf[1].typed, at == 65) << at;
  }
  // The second code of a key without a character says so: Alt+2's 121 is
  // a y, but no keystroke of its own.
  const auto alt2 = DecodeKeys({{std::string("\x1b\0", 2), 0}});
  ASSERT_EQ(alt2.size(), 2u);
  EXPECT_FALSE(alt2[0].second);
  EXPECT_TRUE(alt2[1].second);
}

TEST(KeyDecoderTest, WhatNoKeyIsSwallowedWholeHoweverItIsSplit) {
  // Each as it comes, then a y typed a second later: the y is the only key.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, int>> chunks;
  } kCases[] = {
      // clang-format off
      {"bracketed paste", {{"\x1b[200~yes\x1b[201~", 0}}},
      {"bracketed paste of a line and an enter",
       {{"\x1b[200~4 years\r\n\x1b[201~", 0}}},
      {"bracketed paste holding escape sequences",
       {{"\x1b[200~\x1b[A\x1bOy\x1b[20y\x1b[201~", 0}}},
      {"bracketed paste, markers split",
       {{"\x1b[20", 0}, {"0~y", 10}, {"y\x1b", 20}, {"[201", 30}, {"~", 40}}},
      {"bracketed paste without its end marker", {{"\x1b[200~yy", 0}, {"y", 249}}},
      {"8-bit bracketed paste", {{"\x9b" "200~y\x9b" "201~", 0}}},
      {"8-bit bracketed paste in UTF-8",
       {{"\xc2\x9b" "200~y\xc2\x9b" "201~", 0}}},
      {"UTF-8 mouse report at column 96", {{"\x1b[M \xc2\x80Y", 0}}},
      {"UTF-8 mouse report at column 2000", {{"\x1b[M#\xdf\xb0\xc3\xbf", 0}}},
      {"mouse report split 60 ms", {{"\x1b[M", 0}, {" Y*", 60}}},
      {"UTF-8 mouse report split inside a coordinate",
       {{"\x1b[M \xc2", 0}, {"\x80Y", 60}}},
      {"SGR mouse report split", {{"\x1b[<0;96", 0}, {";5M", 60}}},
      {"urxvt mouse report", {{"\x1b[32;96;5M", 0}}},
      {"DECRQM reply split 60 ms", {{"\x1b[?2004;2", 0}, {"$y", 60}}},
      {"ANSI DECRQM reply", {{"\x1b[4;2$y", 0}}},
      {"device attributes", {{"\x1b[?64;1;2c", 0}}},
      {"secondary device attributes", {{"\x1b[>41;351;0c", 0}}},
      {"cursor position report", {{"\x1b[12;40R", 0}}},
      {"cursor position report split", {{"\x1b[24;", 0}, {"80R", 60}}},
      {"8-bit CSI reply", {{"\x9b?2004;2$y", 0}}},
      {"8-bit CSI reply in UTF-8", {{"\xc2\x9b?2004;2$y", 0}}},
      {"8-bit OSC reply", {{"\x9d" "11;rgb:0/0/0\x07", 0}}},
      {"8-bit DCS in UTF-8", {{"\xc2\x90" "1$r0m\x1b\\", 0}}},
      {"other C1 controls", {{"\x84\x85\xc2\x84", 0}}},
      // clang-format on
  };
  for (const auto& c : kCases) {
    auto chunks = c.chunks;
    chunks.push_back({"y", 1000});
    const auto keys = DecodeKeys(chunks);
    ASSERT_EQ(keys.size(), 1u) << c.name;
    EXPECT_EQ(keys[0].code, 'y') << c.name;
    EXPECT_TRUE(keys[0].typed) << c.name;
  }
}

TEST(KeyDecoderTest, KeysOfOtherSpellingsAndCharactersOfControls) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
  } kCases[] = {
      // clang-format off
      {"SS3 y in 8 bits is keypad 9", "\x8fy", {'9'}},
      {"SS3 y in UTF-8 is keypad 9", "\xc2\x8fy", {'9'}},
      {"8-bit CSI A is up", "\x9b" "A", {0, 72}},
      {"8-bit CSI A in UTF-8 is up", "\xc2\x9b" "A", {0, 72}},
      {"rxvt shift+up is up", "\x1b[a", {0, 72}},
      {"rxvt shift+left", "\x1b[d", {0, 75}},
      {"rxvt ctrl+up", "\x1bOa", {0, 141}},
      {"rxvt ctrl+F1", "\x1b[11^", {0, 94}},
      {"rxvt shift+F11", "\x1b[23$", {0, 135}},
      {"rxvt ctrl+shift+F11 is ctrl+F11", "\x1b[23@", {0, 137}},
      {"rxvt shift+home is home", "\x1b[7$", {0, 71}},
      {"rxvt shift+ins", "\x1b[2$", {0, 82}},
      {"rxvt shift+F3", "\x1b[25~", {0, 86}},
      {"rxvt shift+F10", "\x1b[34~", {0, 93}},
      {"F3 without numbers", "\x1b[R", {0, 61}},
      {"ctrl+F3", "\x1b[1;5R", {0, 96}},
      {"the note, code 13's glyph, is no enter", "\xe2\x99\xaa", {'?'}},
      {"the left arrow, code 27's glyph, is no ESC", "\xe2\x86\x90", {'?'}},
      {"the black smiley, code 2's glyph", "\xe2\x98\xbb", {'?'}},
      {"the house, code 127's glyph", "\xe2\x8c\x82", {'?'}},
      {"the pilcrow, code 20's glyph", "\xc2\xb6", {'?'}},
      {"the section sign, code 21's glyph", "\xc2\xa7", {'?'}},
      // clang-format on
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DecodeAll(c.bytes), c.keys) << c.name;
  }
  // In a single-byte set too: ISO-8859-1's pilcrow and section sign, and
  // CP1252's bullet (code 7's glyph). A byte the set leaves to controls is
  // an 8-bit control; one the set has a character for is that character.
  const struct {
    const char* set;
    std::string bytes;
    std::vector<int> keys;
  } kSets[] = {
      {"ISO-8859-1",
       "\xb6\xa7\x9b"
       "A",
       {'?', '?', 0, 72}},
      {"CP1252", "\x95", {'?'}},
      {"CP437", "\x9b\x8f", {0x9b, 0x8f}},
      {"KOI8-R", "\x9b", {0xf5}},
  };
  for (const auto& c : kSets) {
    KeyDecoder decoder;
    decoder.SetCharset(*CharsetByName(c.set));
    decoder.Feed(c.bytes, 0);
    decoder.Flush();
    EXPECT_EQ(Drain(decoder), c.keys) << c.set;
  }
}

TEST(KeyDecoderTest, AHeldKeyIsSettledByWhatComesAfterIt) {
  // The caller reads only what the decoder needs: it tells when more input
  // waits, unread.
  KeyDecoder decoder;
  decoder.Feed("y", 0);
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_TRUE(decoder.AwaitsSilenceOnly());
  EXPECT_EQ(decoder.MsUntilTimeout(0), KeyDecoder::kBurstGapMs);
  decoder.InputWaiting(KeyDecoder::kBurstGapMs - 1);
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_FALSE(decoder.NextKey().typed);

  decoder.Tick(1000);
  decoder.Feed("y", 1000);
  decoder.InputWaiting(1000 + KeyDecoder::kBurstGapMs);
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_TRUE(decoder.NextKey().typed);

  // After a CR the next byte may be its LF: read it, do not only look.
  decoder.Feed("\r", 2000);
  EXPECT_FALSE(decoder.AwaitsSilenceOnly());
  EXPECT_TRUE(decoder.Pending());
}

// One look at the input: Tick(quiet_ms), then Feed(bytes, by_ms) unless
// the bytes are empty. A look that comes late gives a late by_ms to bytes
// typed apart; only the quiet it saw before them tells them apart.
struct Look {
  int quiet_ms;
  std::string bytes;
  int by_ms;
};

std::vector<KeyDecoder::Key> DecodeLooks(const std::vector<Look>& looks) {
  KeyDecoder decoder;
  int now = 0;
  for (const Look& look : looks) {
    decoder.Tick(look.quiet_ms);
    if (!look.bytes.empty()) decoder.Feed(look.bytes, now = look.by_ms);
  }
  decoder.Tick(now + KeyDecoder::kSequenceLagMs + KeyDecoder::kBurstGapMs);
  std::vector<KeyDecoder::Key> keys;
  while (decoder.HasKey()) keys.push_back(decoder.NextKey());
  return keys;
}

TEST(KeyDecoderTest, OnlyTheQuietSeenTellsKeysApart) {
  // Keys typed while the program was busy, seen by looks at the input (or
  // read only after the busy stretch): the times by which they had come
  // say nothing of the gap between them; the quiet seen between them does.
  const struct {
    const char* name;
    std::vector<Look> looks;
    std::vector<int> keys;
    std::vector<bool> typed;
  } kCases[] = {
      // clang-format off
      {"quiet seen 5 ms between", {{0, "n", 0}, {5, "y", 100}},
       {'n', 'y'}, {true, true}},
      {"quiet seen 4 ms between", {{0, "n", 0}, {4, "y", 100}},
       {'n', 'y'}, {false, false}},
      {"no quiet seen, though seen 100 ms apart", {{0, "n", 0}, {0, "y", 100}},
       {'n', 'y'}, {false, false}},
      {"seen 1 ms apart, quiet 5 ms before and after each",
       {{0, "n", 10}, {15, "y", 16}, {21, "n", 22}}, {'n', 'y', 'n'},
       {true, true, true}},
      {"quiet 4 ms after the last", {{0, "n", 0}, {4, "", 0}, {4, "y", 30}},
       {'n', 'y'}, {false, false}},
      // clang-format on
  };
  for (const auto& c : kCases) {
    const auto keys = DecodeLooks(c.looks);
    ASSERT_EQ(keys.size(), c.keys.size()) << c.name;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].code, c.keys[i]) << c.name;
      EXPECT_EQ(keys[i].typed, c.typed[i]) << c.name << ", key " << i;
    }
  }
}

TEST(KeyDecoderTest, TheTailOfAUnitCutOffIsNeverTyped) {
  // The rest of a reply or report that lagged: within kSequenceLagMs it
  // completes the unit (no key); from kSequenceLagMs on the unit is cut
  // off and the rest, as far as it continues it, comes as keys that are
  // not typed, however late. A y typed a second after the tail is typed.
  const struct {
    const char* name;
    std::string cut;        // sent first
    std::string tail;       // then, at 249 ms and at 250 ms
    std::vector<int> keys;  // of the tail at 250 ms
  } kCases[] = {
      // clang-format off
      {"DECRQM reply", "\x1b[?2004;2", "$y", {'$', 'y'}},
      {"8-bit CSI reply", "\x9b?2004;2$", "y", {'y'}},
      {"8-bit CSI reply in UTF-8", "\xc2\x9b?2004;2$", "y", {'y'}},
      {"X10 mouse report at row 89", "\x1b[M Y", "y", {'y'}},
      {"UTF-8 mouse report", "\x1b[M \xc2", "\x80y", {'y'}},
      {"8-bit CSI alone", "\x9b", "y", {'y'}},
      {"OSC reply", "\x1b]0;rgb:", "y\x07", {'y', 7}},
      {"cursor position report", "\x1b[24;8", "0R", {'0', 'R'}},
      {"over-long sequence", "\x1b[" + std::string(40, '1'), "1y", {'1', 'y'}},
      // clang-format on
  };
  for (const auto& c : kCases) {
    EXPECT_TRUE(DecodeLooks({{0, c.cut, 0}, {249, c.tail, 249}}).empty())
        << c.name;
    const auto keys =
        DecodeLooks({{0, c.cut, 0}, {250, c.tail, 250}, {1000, "y", 1000}});
    ASSERT_EQ(keys.size(), c.keys.size() + 1) << c.name;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ(keys[i].code, c.keys[i]) << c.name;
      EXPECT_FALSE(keys[i].typed) << c.name << ", key " << i;
    }
    EXPECT_EQ(keys.back().code, 'y') << c.name;
    EXPECT_TRUE(keys.back().typed) << c.name;
  }
  // A string's tail is the piece that comes next; a paste cut off leaves
  // none (what comes after it is text typed, or a paste of its own).
  const auto string_then_y =
      DecodeLooks({{0, "\x1b]0;rgb:", 0}, {300, "0", 300}, {1000, "y", 1000}});
  ASSERT_EQ(string_then_y.size(), 2u);
  EXPECT_FALSE(string_then_y[0].typed);
  EXPECT_TRUE(string_then_y[1].typed);
  // A tail in pieces, each long after the last: none is typed.
  const auto pieces = DecodeLooks(
      {{0, "\x1b[?2004;2", 0}, {300, "$", 300}, {400, "", 0}, {400, "y", 400}});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_FALSE(pieces[0].typed || pieces[1].typed);
  // What does not continue the unit is a key of its own, and typed.
  const auto after = DecodeLooks({{0, "\x1b[?2004;2", 0}, {300, "\r", 300}});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].code, 13);
  EXPECT_TRUE(after[0].typed);
  // A lone ESC's wait is no cut: Esc, then a y typed 50 ms later, a yes.
  const auto esc = DecodeLooks({{0, "\x1b", 0}, {50, "y", 50}});
  ASSERT_EQ(esc.size(), 2u);
  EXPECT_EQ(esc[0].code, 27);
  EXPECT_TRUE(esc[1].typed);
}

TEST(KeyDecoderTest, StringWithoutEndSwallowsOnlyUntilSilence) {
  // A string that never ends, fed for ten seconds without a pause: nothing
  // comes of it, and a key after a silence is a key again.
  KeyDecoder decoder;
  decoder.Feed("\x1bP", 0);
  std::int64_t now = 0;
  for (int i = 0; i < 1000; ++i) {
    decoder.Feed(std::string(4096, 'y'), now += 10);
    EXPECT_TRUE(decoder.Pending());
    EXPECT_EQ(decoder.MsUntilTimeout(now), KeyDecoder::kSequenceLagMs);
  }
  EXPECT_FALSE(decoder.HasKey());
  decoder.Tick(now += KeyDecoder::kSequenceLagMs);
  EXPECT_FALSE(decoder.Pending());
  decoder.Feed("n", now += 200);
  decoder.Tick(now += KeyDecoder::kBurstGapMs);
  EXPECT_EQ(Drain(decoder), std::vector<int>{'n'});
}

TEST(KeyDecoderTest, LoneEscWaitsFiftyMilliseconds) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 100);
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_TRUE(decoder.Pending());
  EXPECT_EQ(decoder.MsUntilTimeout(100), 50);
  EXPECT_EQ(decoder.MsUntilTimeout(120), 30);
  decoder.Tick(149);
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_EQ(decoder.MsUntilTimeout(149), 1);
  decoder.Tick(150);
  EXPECT_EQ(Drain(decoder), std::vector<int>{27});
  EXPECT_FALSE(decoder.Pending());
  EXPECT_EQ(decoder.MsUntilTimeout(150), -1);

  // ESC [ waits longer: its tail may lag on a slow link.
  decoder.Feed("\x1b[", 200);
  EXPECT_EQ(decoder.MsUntilTimeout(200), KeyDecoder::kSequenceLagMs);
  decoder.Tick(200 + KeyDecoder::kSequenceLagMs - 1);
  EXPECT_FALSE(decoder.HasKey());
  decoder.Tick(200 + KeyDecoder::kSequenceLagMs);
  EXPECT_EQ(Drain(decoder), (std::vector<int>{0, 26}));
}

TEST(KeyDecoderTest, SequenceSplitAcrossFeedsWithinTheWait) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 0);
  decoder.Tick(30);
  decoder.Feed("[", 40);
  // The wait counts from the last byte, so a slow link may dribble.
  decoder.Tick(80);
  EXPECT_FALSE(decoder.HasKey());
  decoder.Feed("2", 85);
  decoder.Feed("4~", 90);
  decoder.Tick(140);
  EXPECT_EQ(Drain(decoder), (std::vector<int>{0, 134}));
  EXPECT_FALSE(decoder.Pending());

  decoder.Feed("\xc3", 200);
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed("\xa9", 210);
  decoder.Tick(260);
  EXPECT_EQ(Drain(decoder), std::vector<int>{130});
}

TEST(KeyDecoderTest, OnlyQuietSeenEndsAPendingEsc) {
  // Bytes fed late join a pending ESC unless a look saw the wait pass
  // without them.
  KeyDecoder decoder;
  decoder.Feed("\x1b", 0);
  decoder.Feed("[A", 50);
  decoder.Flush();
  EXPECT_EQ(Drain(decoder), (std::vector<int>{0, 72}));
  decoder.Feed("\x1b", 100);
  decoder.Tick(150);
  decoder.Feed("[A", 150);
  decoder.Flush();
  EXPECT_EQ(Drain(decoder), (std::vector<int>{27, '[', 'A'}));
}

TEST(KeyDecoderTest, MixedStreamLosesNoKey) {
  const std::string stream =
      "ab\x1b[A\r\xc3\xa9\x1bOP\x1b[1;5C\x7f\x1b[[E\x02\x1b[6~z\n\x1by"
      "\x1b[M Y%\x1b]11;rgb:0/0/0\x07\r\n\xe2\x82\xac";
  const std::vector<int> expected = {'a', 'b', 0, 72, 13, 130, 0, 59,
                                     0,   116, 8, 0,  63, 2,   0, 81,
                                     'z', 10,  0, 21, 13, '?'};
  EXPECT_EQ(DecodeAll(stream), expected);

  // The same stream one byte at a time, each within the wait of the last.
  KeyDecoder decoder;
  std::int64_t now = 0;
  for (char c : stream) decoder.Feed(std::string_view(&c, 1), now += 10);
  decoder.Tick(now + 10);
  EXPECT_EQ(Drain(decoder), expected);
}

TEST(KeyDecoderTest, FlushResolvesPendingAndDiscardDropsAll) {
  KeyDecoder decoder;
  decoder.Feed("x\x1b", 0);
  decoder.Flush();
  EXPECT_EQ(Drain(decoder), (std::vector<int>{'x', 27}));

  decoder.Feed("ab\x1b[", 0);
  decoder.DiscardAll();
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_FALSE(decoder.Pending());
  decoder.Feed("A", 5);  // not the end of the discarded sequence
  decoder.Flush();
  EXPECT_EQ(Drain(decoder), std::vector<int>{'A'});
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(KeyDecoderTest, SingleByteSetsGiveOneCharacterAByte) {
  // The same two typed characters (é, then ─ or а), each one byte, in sets
  // where the bytes differ; escape sequences are read as ever.
  const struct {
    const char* set;
    std::string bytes;
    std::vector<int> keys;
  } kCases[] = {
      // clang-format off
      {"ISO-8859-1", "\xE9\xC3\x1b[A", {130, '?', 0, 72}},  // Ã is not in 437
      {"KOI8-R", "\x80\xC1", {0xC4, '?'}},                // ─, а
      {"CP437", "\x82\xB1", {0x82, 0xB1}},
      {"UTF-8", "\xC3\xA9", {130}},
      // clang-format on
  };
  for (const auto& c : kCases) {
    KeyDecoder decoder;
    decoder.SetCharset(*CharsetByName(c.set));
    decoder.Feed(c.bytes, 0);
    decoder.Tick(KeyDecoder::kSequenceLagMs);
    EXPECT_EQ(Drain(decoder), c.keys) << c.set;
  }
}

}  // namespace
}  // namespace platform
