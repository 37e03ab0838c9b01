// The key decoder fed byte streams in chunks at increasing times.
//
// Any stream, in UTF-8 or a single-byte set: no crash, codes 0 to 255 only, at
// most two codes per byte fed (so the work is bounded by the input), Tick after
// MsUntilTimeout resolves whatever is pending, and nothing is pending after
// Flush or DiscardAll.
//
// A stream of what a terminal sends for typed keys and on its own: printable
// ASCII, UTF-8 characters (with a code page 437 code or without one), Enter
// as CR, CR LF or CR NUL, keys without a character, Alt with a key, and
// sequences that name no key (mouse reports in the X10 and UTF-8 forms,
// focus events, bracketed pastes, control strings, over-long replies, 8-bit
// controls), cut anywhere but never left waiting mid-unit for the ESC
// wait: every character comes out as its code (or ?, also for a control's
// glyph),
// every Enter as 13, every key without a character and every Alt key as 0
// and a second code, every other sequence as nothing, in order, nothing lost
// and nothing added.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/cp437.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/keys.h"

namespace {

using platform::KeyDecoder;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Takes every key out; each is a code 0 to 255.
void Drain(KeyDecoder& decoder, std::vector<int>& keys) {
  while (decoder.HasKey()) {
    const int key = decoder.NextKey().code;
    Check(key >= 0 && key <= 255);
    keys.push_back(key);
  }
}

// Waiting as long as the decoder asks resolves what is pending.
void WaitOut(KeyDecoder& decoder, std::int64_t& now) {
  const int wait = decoder.MsUntilTimeout(now);
  if (!decoder.Pending()) {
    Check(wait == -1);
    return;
  }
  Check(wait >= 0 && wait <= KeyDecoder::kSequenceLagMs);
  now += wait;
  decoder.Tick(now);
  Check(!decoder.Pending());
}

void AnyStream(FuzzedDataProvider& input) {
  KeyDecoder decoder;
  // The terminal's character set: UTF-8 mostly, a single-byte set too.
  static const char* const kSets[] = {"UTF-8", "UTF-8", "ISO-8859-1", "KOI8-R",
                                      "CP437"};
  decoder.SetCharset(*platform::CharsetByName(
      kSets[input.ConsumeIntegralInRange<std::size_t>(0, 4)]));
  std::vector<int> keys;
  std::int64_t now = input.ConsumeIntegralInRange<std::int64_t>(0, 1LL << 40);
  std::size_t fed = 0;
  while (input.remaining_bytes() > 0) {
    now += input.ConsumeIntegralInRange(0, 120);
    switch (input.ConsumeIntegralInRange(0, 7)) {
      case 0:
        if (input.ConsumeBool()) {
          decoder.Tick(now);
        } else {
          decoder.InputWaiting(now);
        }
        break;
      case 1: WaitOut(decoder, now); break;
      case 2: Drain(decoder, keys); break;
      case 3:
        if (input.ConsumeIntegralInRange(0, 15) == 0) {
          decoder.DiscardAll();
          Check(!decoder.HasKey() && !decoder.Pending());
        }
        break;
      default: {
        const std::string bytes =
            input.ConsumeBytesAsString(input.ConsumeIntegralInRange(0, 16));
        decoder.Feed(bytes, now);
        fed += bytes.size();
        break;
      }
    }
  }
  decoder.Flush();
  Check(!decoder.Pending());
  Drain(decoder, keys);
  Check(keys.size() <= 2 * fed);
}

// Sequences of keys without a character, as common terminals send them.
// clang-format off
constexpr std::string_view kSequences[] = {
    "\x1b[A",   "\x1b[B",   "\x1b[C",   "\x1b[D",    "\x1b[H",  "\x1b[F",
    "\x1bOA",   "\x1bOH",   "\x1bOP",   "\x1bOS",    "\x1b[2~", "\x1b[3~",
    "\x1b[5~",  "\x1b[6~",  "\x1b[1~",  "\x1b[4~",   "\x1b[15~", "\x1b[24~",
    "\x1b[1;5A", "\x1b[3;2~", "\x1b[[A", "\x1b[a", "\x1bOa", "\x1b[11^",
    "\x1b[23$", "\x1b[23@", "\x1b[7$", "\xc2\x9b" "A", "\x9b" "B",
    "\xc2\x8fP",
};
// clang-format on
// Characters typed as UTF-8: é ü É ñ ç Ä ░ (in code page 437), ĉ € 😀 (not),
// ♪ ☻ ← (in it as the glyphs of controls).
constexpr char32_t kCharacters[] = {0xe9,   0xfc,   0xc9,  0xf1,   0xe7,
                                    0xc4,   0x2591, 0x109, 0x20ac, 0x1f600,
                                    0x266a, 0x263b, 0x2190};
// Keys that ESC before them makes Alt keys: every printable byte but the
// space and those that begin a sequence, and the controls.
constexpr std::string_view kAltKeys =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNQRSTUVWYZ0123456789"
    "!\"#$%&'()*+,-./:;<=>?@\\`{|}~\x01\x02\x08\t\r\x1a\x1c\x7f";
// Sequences that name no key, swallowed whole.
// clang-format off
constexpr std::string_view kSwallowed[] = {
    "\x1b[I", "\x1b[O", "\x1b[201~", "\x1b[<0;57;5M",
    "\x1b[<0;57;5m", "\x1b[32;57;5M", "\x1b[?1;2c", "\x1b[99~", "\x1bOX",
    "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28;29;42;44;52c", "\x1b[12;40R",
    "\x1b[?2004;2$y", "\xc2\x9b?2004;2$y", "\x9b?1;2c", "\xc2\x85",
    "\x1b[200~\x1b[201~",
};
// clang-format on
// Control strings: an introducer, a body of printable bytes, an end.
constexpr std::string_view kStringStarts[] = {"\x1bP", "\x1b]", "\x1bX",
                                              "\x1b^", "\x1b_"};
constexpr std::string_view kStringEnds[] = {"\x07", "\x1b\\"};

std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

// An expected key: a code, -2 for "0 and then any non-zero scan code", -3
// for none.
constexpr int kExtended = -2;
constexpr int kNothing = -3;

void TypedStream(FuzzedDataProvider& input) {
  std::string stream;
  std::vector<bool> mid_key;  // true where a cut would split a key
  std::vector<int> expected;
  const auto add = [&](std::string_view bytes, int key) {
    for (std::size_t i = 0; i < bytes.size(); ++i) mid_key.push_back(i > 0);
    stream += bytes;
    expected.push_back(key);
  };
  const std::size_t tokens = input.ConsumeIntegralInRange(1, 64);
  for (std::size_t t = 0; t < tokens && input.remaining_bytes() > 0; ++t) {
    switch (input.ConsumeIntegralInRange(0, 9)) {
      case 0:
      case 1: {
        const char c =
            static_cast<char>(input.ConsumeIntegralInRange(0x20, 0x7e));
        add(std::string_view(&c, 1), static_cast<unsigned char>(c));
        break;
      }
      case 2: add(input.PickValueInArray(kSequences), kExtended); break;
      case 3: {
        const char32_t cp = input.PickValueInArray(kCharacters);
        const std::optional<std::uint8_t> code =
            platform::Cp437FromCodePoint(cp);
        add(Utf8(cp), code && *code >= 0x20 && *code != 0x7f
                          ? *code
                          : KeyDecoder::kUnknownCharacter);
        break;
      }
      case 4: {
        const std::string_view enters[] = {"\r", "\r\n",
                                           std::string_view("\r\0", 2)};
        add(input.PickValueInArray(enters), 13);
        break;
      }
      case 5: {
        const char alt[] = {'\x1b',
                            kAltKeys[input.ConsumeIntegralInRange<std::size_t>(
                                0, kAltKeys.size() - 1)]};
        add(std::string_view(alt, 2), kExtended);
        break;
      }
      case 6: add(input.PickValueInArray(kSwallowed), kNothing); break;
      case 7: {
        // A mouse report: three bytes (none of which begins a UTF-8
        // character), or three UTF-8 characters.
        std::string report = "\x1b[M";
        const bool utf8 = input.ConsumeBool();
        for (int i = 0; i < 3; ++i) {
          if (utf8) {
            report += Utf8(input.ConsumeIntegralInRange<char32_t>(32, 2047));
          } else {
            report +=
                static_cast<char>(input.ConsumeIntegralInRange(0x20, 0xc1));
          }
        }
        add(report, kNothing);
        break;
      }
      case 8: {
        // A bracketed paste: printable text, line ends and key sequences,
        // never the end marker.
        std::string paste = "\x1b[200~";
        const std::size_t parts = input.ConsumeIntegralInRange(0, 40);
        for (std::size_t i = 0; i < parts; ++i) {
          if (input.ConsumeBool()) {
            paste +=
                static_cast<char>(input.ConsumeIntegralInRange(0x20, 0x7e));
          } else if (input.ConsumeBool()) {
            paste += "\r\n";
          } else {
            paste += input.PickValueInArray(kSequences);
          }
        }
        paste += input.ConsumeBool() ? "\x1b[201~"
                                     : "\xc2\x9b"
                                       "201~";
        add(paste, kNothing);
        break;
      }
      default: {
        std::string text(input.PickValueInArray(kStringStarts));
        const std::size_t length = input.ConsumeIntegralInRange(1, 300);
        for (std::size_t i = 0; i < length; ++i) {
          text += static_cast<char>(input.ConsumeIntegralInRange(0x20, 0x7e));
        }
        text += input.PickValueInArray(kStringEnds);
        add(text, kNothing);
        break;
      }
    }
  }
  mid_key.push_back(false);  // the end of the stream

  KeyDecoder decoder;
  std::vector<int> keys;
  std::int64_t now = input.ConsumeIntegralInRange<std::int64_t>(0, 1LL << 40);
  std::size_t pos = 0;
  while (pos < stream.size()) {
    const std::size_t length = std::min<std::size_t>(
        input.ConsumeIntegralInRange(1, 8), stream.size() - pos);
    decoder.Feed(std::string_view(stream).substr(pos, length), now);
    pos += length;
    int step = input.ConsumeIntegralInRange(0, 200);
    if (mid_key[pos]) {
      step %= KeyDecoder::kEscapeWaitMs;  // a terminal sends one key at once
    } else if (input.ConsumeBool()) {
      now += step;
      decoder.Tick(now);
      step = 0;
    }
    now += step;
    if (input.ConsumeBool()) Drain(decoder, keys);
  }
  decoder.Flush();
  Check(!decoder.Pending());
  Drain(decoder, keys);

  std::size_t k = 0;
  for (const int want : expected) {
    if (want == kNothing) continue;
    if (want == kExtended) {
      Check(k + 1 < keys.size() && keys[k] == 0 && keys[k + 1] != 0);
      k += 2;
    } else {
      Check(k < keys.size() && keys[k] == want);
      ++k;
    }
  }
  Check(k == keys.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    TypedStream(input);
  } else {
    AnyStream(input);
  }
  return 0;
}
