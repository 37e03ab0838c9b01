/*
 * Drives the decoder through its public calls alone, with made-up times, so no test sleeps or
 * needs a terminal. Bytes and the clock go in through Feed and Tick, and the codes that come out
 * are drained into one flat list and compared in order. Tables check many inputs, each on a fresh
 * decoder, while the tests of the wait, of split input and of discarding step the clock by hand on
 * one decoder.
 */
#include "platform/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// A key without a character takes up two entries, 0 and then its second code, so a single cursor
// up drains as {0, 72}. Draining also leaves the decoder without keys, which lets one test check
// several stages in turn.
std::vector<int> Drain(KeyDecoder& decoder) {
  std::vector<int> keys;
  while (decoder.HasKey()) keys.push_back(decoder.NextKey());
  return keys;
}

// Feeds the bytes at once, then lets the wait run out.
std::vector<int> DecodeAll(std::string_view bytes) {
  KeyDecoder decoder;
  decoder.Feed(bytes, 1000);
  // The bytes came at 1000 and this is 1050, the first moment at which the wait counts as over.
  // Without it a lone ESC or a cut-off sequence would still be pending and its keys missing from
  // the result.
  decoder.Tick(1000 + KeyDecoder::kEscapeWaitMs);
  return Drain(decoder);
}

TEST(KeyDecoderTest, TranslatesBytesToPcKeyCodes) {
  const struct {
    const char* name;
    // Held as std::string because the ctrl+@ case is a single NUL byte, where a plain C string
    // would end before it.
    std::string bytes;
    std::vector<int> keys;
  } kCases[] = {
      {"letter", "a", {'a'}},
      {"enter is CR", "\r", {13}},
      {"LF is enter too", "\n", {13}},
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
      {"ctrl+up is up", "\x1b[1;5A", {0, 72}},
      {"shift+F1 is F1", "\x1b[1;2P", {0, 59}},
      {"ctrl+del is del", "\x1b[3;5~", {0, 83}},
      {"F3 with modifier in SS3 form", "\x1bO5R", {0, 61}},
      {"shift+tab", "\x1b[Z", {0, 15}},
      {"keypad enter", "\x1bOM", {13}},
      {"unknown CSI swallowed", "\x1b[99~x", {'x'}},
      {"focus report swallowed", "\x1b[I\x1b[O", {}},
      {"unknown SS3 swallowed", "\x1bOXy", {'y'}},
      {"unknown linux console key swallowed", "\x1b[[Zq", {'q'}},
      {"private CSI swallowed", "\x1b[?1;2c", {}},
      {"alt+x is ESC then x", "\x1bx", {27, 'x'}},
      {"ESC ESC is two ESCs", "\x1b\x1b", {27, 27}},
      {"alt+[ alone", "\x1b[", {27, '['}},
      {"alt+O alone", "\x1bO", {27, 'O'}},
      {"ESC [ then enter", "\x1b[\r", {27, '[', 13}},
      {"sequence broken by ESC", "\x1b[1\x1b[B", {0, 80}},
      {"cut-off sequence swallowed", "\x1b[1;", {}},
      {"UTF-8 e acute", "\xc3\xa9", {130}},
      {"UTF-8 box drawing", "\xe2\x94\x80", {196}},
      {"UTF-8 with no code page 437 code dropped", "\xe2\x82\xacz", {'z'}},
      {"UTF-8 4-byte dropped", "\xf0\x9f\x98\x80", {}},
      {"Latin-1 e acute is itself", "\xe9t", {0xe9, 't'}},
      {"lone code page 437 byte", "\x82", {0x82}},
      {"cut UTF-8 at silence is itself", "\xc3", {0xc3}},
      {"overlong encoding is bytes", "\xc0\xaf", {0xc0, 0xaf}},
      {"surrogate is bytes", "\xed\xa0\x80", {0xed, 0xa0, 0x80}},
  };
  for (const auto& c : kCases) {
    // Several cases expect the same keys, such as {0, 72} for three forms of cursor up, so the
    // name tells which one failed.
    EXPECT_EQ(DecodeAll(c.bytes), c.keys) << c.name;
  }
}

TEST(KeyDecoderTest, LoneEscWaitsFiftyMilliseconds) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 100);
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_TRUE(decoder.Pending());
  // The time left is the arrival plus 50 less now: 100 + 50 - 120 gives the 30 below.
  EXPECT_EQ(decoder.MsUntilTimeout(100), 50);
  EXPECT_EQ(decoder.MsUntilTimeout(120), 30);
  decoder.Tick(149);
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_EQ(decoder.MsUntilTimeout(149), 1);
  // The limit itself counts as expired: at 149 the ESC is 49 ms old and still waits, at 150 it is
  // 50 ms old and becomes key 27.
  decoder.Tick(150);
  EXPECT_EQ(Drain(decoder), std::vector<int>{27});
  EXPECT_FALSE(decoder.Pending());
  // With nothing pending there is no time to wait for, which is reported as -1 and not as 0.
  EXPECT_EQ(decoder.MsUntilTimeout(150), -1);
}

TEST(KeyDecoderTest, SequenceSplitAcrossFeedsWithinTheWait) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 0);
  decoder.Tick(30);
  decoder.Feed("[", 40);
  // The wait counts from the last byte, so a slow link may dribble.
  decoder.Tick(80);
  // At 80 the ESC is 80 ms old but the bracket only 40, so the sequence must still be open.
  EXPECT_FALSE(decoder.HasKey());
  decoder.Feed("2", 85);
  decoder.Feed("4~", 90);
  // The closing tilde completes ESC [ 2 4 ~ as F12, so the key is there without another Tick.
  EXPECT_EQ(Drain(decoder), (std::vector<int>{0, 134}));
  EXPECT_FALSE(decoder.Pending());

  // The first byte of a two-byte character waits as an ESC does; after a silence it would come out
  // as 0xc3 itself.
  decoder.Feed("\xc3", 200);
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed("\xa9", 210);
  EXPECT_EQ(Drain(decoder), std::vector<int>{130});
}

TEST(KeyDecoderTest, BytesAfterTheWaitDoNotJoinAPendingEsc) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 0);
  // Exactly 50 ms have passed, so Feed must settle the old ESC before it adds these bytes; joined
  // to it they would read as cursor up, {0, 72}.
  decoder.Feed("[A", 50);  // nobody ticked, but the ESC is already over
  EXPECT_EQ(Drain(decoder), (std::vector<int>{27, '[', 'A'}));
}

TEST(KeyDecoderTest, MixedStreamLosesNoKey) {
  const std::string stream =
      "ab\x1b[A\r\xc3\xa9\x1bOP\x1b[1;5C\x7f\x1b[[E\x02\x1b[6~z\n";
  // The modifier in 1;5C is dropped, leaving a plain cursor right, 0 and 77. The last LF is an
  // Enter of its own, since other keys lie between it and the CR.
  const std::vector<int> expected = {'a', 'b', 0, 72, 13, 130, 0, 59, 0, 77,
                                     8, 0, 63, 2, 0, 81, 'z', 13};
  EXPECT_EQ(DecodeAll(stream), expected);

  // The same stream one byte at a time, each within the wait of the last.
  KeyDecoder decoder;
  std::int64_t now = 0;
  for (char c : stream) decoder.Feed(std::string_view(&c, 1), now += 10);
  // Only 10 ms after the last byte, so no wait runs out here: the keys must come from the bytes
  // alone.
  decoder.Tick(now + 10);
  EXPECT_EQ(Drain(decoder), expected);
}

TEST(KeyDecoderTest, FlushResolvesPendingAndDiscardDropsAll) {
  KeyDecoder decoder;
  // The x is a key at once, while the ESC is held until Flush settles it with no time having
  // passed.
  decoder.Feed("x\x1b", 0);
  decoder.Flush();
  EXPECT_EQ(Drain(decoder), (std::vector<int>{'x', 27}));

  decoder.Feed("ab\x1b[", 0);
  decoder.DiscardAll();
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_FALSE(decoder.Pending());
  // Still within the wait, so an ESC [ left behind by DiscardAll would turn this A into cursor up.
  decoder.Feed("A", 5);  // not the end of the discarded sequence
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
      {"ISO-8859-1", "\xE9\xC3\x1b[A", {130, '?', 0, 72}},  // Ã is not in 437
      {"KOI8-R", "\x80\xC1", {0xC4, '?'}},                // ─, а
      {"CP437", "\x82\xB1", {0x82, 0xB1}},
      {"UTF-8", "\xC3\xA9", {130}},
  };
  for (const auto& c : kCases) {
    KeyDecoder decoder;
    // Set before any byte is fed, since the decoder starts out in UTF-8. It keeps a pointer to the
    // set, which must therefore outlive it.
    decoder.SetCharset(*CharsetByName(c.set));
    decoder.Feed(c.bytes, 0);
    decoder.Tick(KeyDecoder::kEscapeWaitMs);
    EXPECT_EQ(Drain(decoder), c.keys) << c.set;
  }
}

}  // namespace
}  // namespace platform
