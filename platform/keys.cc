// Key decoding. The pending buffer holds bytes that may still be the start
// of a longer unit: an ESC that may begin an escape sequence or an Alt key,
// or the lead byte of a UTF-8 character. Everything before such a start is
// decoded at once; the start itself waits until more bytes make it whole or
// until kEscapeWaitMs of silence. Bytes arrive "together" when they come in
// one read or within kEscapeWaitMs of the bytes before them.
//
// Choices where terminals leave room:
// - ESC and a key together are Alt with that key: 0 and the PC's second
//   code for it. A capital letter is the same key as the small one, a
//   shifted punctuation key the same as the key itself (Alt+! is Alt+1, as
//   the PC ignored Shift under Alt), a control byte Alt with the key that
//   typed it (Ctrl+Alt+A is Alt+A, as on the PC), except BS, DEL, Tab, CR and
//   ESC, which are Alt with Backspace, Tab, Enter and Esc. Alt with the space
//   bar or a character beyond ASCII is that character, the PC's Alt+Space.
// - ESC [, ESC O, ESC P, ESC ], ESC X, ESC ^ and ESC _ begin sequences. On
//   their own, cut off by silence, they are Alt+[, Alt+O, Alt+P, Alt+],
//   Alt+X, Alt+6 and Alt+-. Followed by a control byte, they are that Alt key
//   and then the control.
// - An escape sequence that is complete but names no PC key (a focus report,
//   a mouse report, a paste marker, Ctrl+Shift+something exotic) is
//   swallowed; its bytes never show up as typed characters. One cut short by
//   silence or by a control byte is swallowed too (the control is a key).
// - ESC [ M is the old mouse report: exactly three bytes of any value
//   follow. The other mouse forms are ordinary sequences.
// - ESC P, ESC ], ESC X, ESC ^ and ESC _ followed by a printable byte begin a
//   control string (DCS, OSC, SOS, PM, APC), passed over up to BEL or
//   ESC \, up to an ESC that begins something else, or up to a silence of
//   kEscapeWaitMs. Nothing of it is kept, so a string without end costs no
//   memory, and keys typed after the silence are keys.
// - A sequence longer than kMaxSequence is no key: the rest of it is passed
//   over up to its final byte, never taken as keys.
// - Modifiers in a sequence are ignored (ESC[1;5A, Ctrl+Up, is Up), and so is
//   ESC before a sequence (ESC ESC [A, Alt+Up, is Up).
// - CR is Enter; a LF or NUL together with it is part of the same Enter
//   (CR LF from a paste or a serial link, CR NUL from telnet). LF alone is
//   code 10, Ctrl+Enter.
// - A UTF-8 character that code page 437 lacks is kUnknownCharacter.

#include "platform/keys.h"

#include <array>
#include <optional>
#include <utility>

#include "platform/cp437.h"

namespace platform {
namespace {

constexpr char kEsc = 0x1b;
// Longer escape sequences than this are no key and passed over.
constexpr std::size_t kMaxSequence = 32;
// The old mouse report: ESC [ M and three bytes.
constexpr std::size_t kMouseReport = 6;

// Second codes of the keys without a character.
constexpr int kUp = 72, kDown = 80, kRight = 77, kLeft = 75;
constexpr int kHome = 71, kEnd = 79, kPgUp = 73, kPgDn = 81;
constexpr int kIns = 82, kDel = 83, kShiftTab = 15;
constexpr int kF1 = 59;  // F1-F10 are 59-68
constexpr int kF11 = 133, kF12 = 134;

// What a unit at the front of the pending bytes turned out to be.
struct Unit {
  enum Kind { kIncomplete, kKeys } kind = kIncomplete;
  std::size_t length = 0;  // bytes consumed
  int first = -1;          // keys produced, -1 for none
  int second = -1;
  KeySkip skip = KeySkip::kNone;  // what the bytes after it continue
  bool enter = false;             // ends with the CR of an Enter
};

Unit Keys(std::size_t length, int first = -1, int second = -1) {
  return {Unit::kKeys, length, first, second};
}
Unit Extended(std::size_t length, int scan) { return Keys(length, 0, scan); }
Unit Swallowed(std::size_t length) { return Keys(length); }
Unit Incomplete() { return {}; }
Unit Skipping(std::size_t length, KeySkip skip) {
  Unit unit = Swallowed(length);
  unit.skip = skip;
  return unit;
}
Unit Enter(Unit unit) {
  unit.enter = true;
  return unit;
}

// The PC's second code for Alt with the key that types an ASCII byte, 0 for
// none (then the byte stands for itself). Built from the keyboard's rows, so
// that each key is named once with its shifted and its Ctrl forms.
constexpr std::array<std::uint8_t, 128> MakeAltCodes() {
  std::array<std::uint8_t, 128> codes{};
  const auto key = [&codes](std::string_view bytes, int code) {
    for (const char b : bytes) codes[static_cast<unsigned char>(b)] = code;
  };
  // Letters, small and capital, and the control byte Ctrl types with them.
  const auto row = [&key](std::string_view letters, int first) {
    for (const char c : letters) {
      const char forms[] = {c, static_cast<char>(c - 'a' + 'A'),
                            static_cast<char>(c - 'a' + 1)};
      key(std::string_view(forms, 3), first++);
    }
  };
  row("qwertyuiop", 16);
  row("asdfghjkl", 30);
  row("zxcvbnm", 44);
  const std::string_view digits = "1234567890", shifted = "!@#$%^&*()";
  for (int i = 0; i < 10; ++i) {
    key(std::string_view(&digits[i], 1), 120 + i);
    key(std::string_view(&shifted[i], 1), 120 + i);
  }
  key(std::string_view("\0", 1), 121);  // Ctrl+@, Ctrl+2
  key("-_\x1f", 130);
  key("=+", 131);
  key("[{", 26);
  key("]}\x1d", 27);
  key(";:", 39);
  key("'\"", 40);
  key("`~", 41);
  key("\\|\x1c", 43);
  key(",<", 51);
  key(".>", 52);
  key("/?", 53);
  key("\x1e", 125);  // Ctrl+^, Ctrl+6
  // The enhanced keyboard's Alt with Esc, Backspace, Enter and Tab.
  key("\x1b", 1);
  key("\x08\x7f", 14);
  key("\r", 28);
  key("\t", 165);
  return codes;
}

constexpr std::array<std::uint8_t, 128> kAltCodes = MakeAltCodes();

Unit Alt(std::size_t length, unsigned char key) {
  const Unit unit = Extended(length, kAltCodes[key]);
  return key == '\r' ? Enter(unit) : unit;
}

// The scan code named by the final byte of ESC [ ... or ESC O ..., or -1.
int ScanFromFinal(char final_byte) {
  switch (final_byte) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF1 + 1;
    case 'R': return kF1 + 2;
    case 'S': return kF1 + 3;
    case 'Z': return kShiftTab;
    default: return -1;
  }
}

// The scan code of ESC [ n ~, or -1.
int ScanFromTilde(int n) {
  switch (n) {
    case 1:
    case 7: return kHome;
    case 4:
    case 8: return kEnd;
    case 2: return kIns;
    case 3: return kDel;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return kF1 + (n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return kF1 + 5 + (n - 17);
    case 23: return kF11;
    case 24: return kF12;
    default: return -1;
  }
}

bool IsFinalByte(unsigned char c) { return c >= 0x40 && c <= 0x7e; }
bool IsParameterByte(unsigned char c) { return c >= 0x20 && c <= 0x3f; }
bool IsPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// ESC [ at the front, at least 2 bytes present.
Unit DecodeCsi(std::string_view p, bool final) {
  if (p.size() < 3) return final ? Alt(2, '[') : Incomplete();
  const auto third = static_cast<unsigned char>(p[2]);
  if (third == '[') {
    // The Linux console's F1-F5: ESC [ [ A-E.
    if (p.size() < 4) return final ? Swallowed(3) : Incomplete();
    const char f = p[3];
    if (f >= 'A' && f <= 'E') return Extended(4, kF1 + (f - 'A'));
    return Swallowed(IsFinalByte(static_cast<unsigned char>(f)) ? 4 : 3);
  }
  if (third == 'M') {
    if (p.size() >= kMouseReport) return Swallowed(kMouseReport);
    return final ? Swallowed(p.size()) : Incomplete();
  }
  int first_param = -1;  // the first number, the key; later ones are modifiers
  bool in_first = true;
  for (std::size_t i = 2; i < p.size(); ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (IsFinalByte(c)) {
      const int scan = c == '~' ? ScanFromTilde(first_param)
                                : ScanFromFinal(static_cast<char>(c));
      return scan < 0 ? Swallowed(i + 1) : Extended(i + 1, scan);
    }
    if (!IsParameterByte(c)) {
      // ESC [ then a control: Alt+[, then the control on its own. Later on,
      // a sequence broken off; the control starts anew.
      return i == 2 ? Alt(2, '[') : Swallowed(i);
    }
    if (c >= '0' && c <= '9' && in_first) {
      first_param = (first_param < 0 ? 0 : first_param) * 10 + (c - '0');
      if (first_param > 9999) first_param = 9999;
    } else {
      in_first = false;
    }
    if (i + 1 >= kMaxSequence) return Skipping(i + 1, KeySkip::kSequenceTail);
  }
  return final ? Swallowed(p.size()) : Incomplete();
}

// Application keypad keys sent as ESC O x.
int KeypadCharacter(char c) {
  if (c >= 'p' && c <= 'y') return '0' + (c - 'p');
  switch (c) {
    case 'M': return 13;
    case 'j': return '*';
    case 'k': return '+';
    case 'l': return ',';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    default: return -1;
  }
}

// ESC O at the front, at least 2 bytes present.
Unit DecodeSs3(std::string_view p, bool final) {
  if (p.size() < 3) return final ? Alt(2, 'O') : Incomplete();
  for (std::size_t i = 2; i < p.size(); ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (IsFinalByte(c)) {
      const int scan = ScanFromFinal(static_cast<char>(c));
      if (scan >= 0) return Extended(i + 1, scan);
      const int ch = KeypadCharacter(static_cast<char>(c));
      return ch >= 0 ? Keys(i + 1, ch) : Swallowed(i + 1);
    }
    if (!IsParameterByte(c)) {
      // ESC O then a control: Alt+O, then the control on its own.
      return i == 2 ? Alt(2, 'O') : Swallowed(i);
    }
    if (i + 1 >= kMaxSequence) return Skipping(i + 1, KeySkip::kSequenceTail);
  }
  return final ? Swallowed(p.size()) : Incomplete();
}

// ESC P (DCS), ESC ] (OSC), ESC X (SOS), ESC ^ (PM) or ESC _ (APC) at the
// front, at least 2 bytes present.
Unit DecodeStringStart(std::string_view p, bool final) {
  const auto introducer = static_cast<unsigned char>(p[1]);
  if (p.size() < 3) return final ? Alt(2, introducer) : Incomplete();
  if (IsPrintable(static_cast<unsigned char>(p[2]))) {
    return Skipping(2, KeySkip::kString);
  }
  return Alt(2, introducer);  // the control after it is a key of its own
}

// A byte of 0x80 or more at the front: a UTF-8 character if it is one, else
// the byte itself (a terminal that sends code page 437 or Latin-1 bytes).
Unit DecodeUtf8(std::string_view p) {
  const auto lead = static_cast<unsigned char>(p[0]);
  std::size_t length;
  char32_t cp;
  unsigned char low = 0x80, high = 0xbf;  // range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, cp = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, cp = lead & 0x0f;
    if (lead == 0xe0) low = 0xa0;   // no overlong forms
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return Keys(1, lead);
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= p.size()) return Incomplete();
    const auto c = static_cast<unsigned char>(p[i]);
    const bool ok = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xbf);
    if (!ok) return Keys(1, lead);
    cp = (cp << 6) | (c & 0x3f);
  }
  const std::optional<std::uint8_t> code = Cp437FromCodePoint(cp);
  return Keys(length, code ? *code : KeyDecoder::kUnknownCharacter);
}

// A character of 0x80 or more, typed alone or after ESC; one cut short by
// silence is its lead byte. The one place that knows how the terminal
// encodes what lies beyond ASCII: UTF-8, or one byte a character in a
// single-byte set.
Unit DecodeCharacter(std::string_view p, bool final, const Charset& charset) {
  if (!charset.IsUtf8()) {
    return Keys(1, charset.CodeOfTypedByte(static_cast<unsigned char>(p[0])));
  }
  const Unit unit = DecodeUtf8(p);
  if (unit.kind == Unit::kIncomplete && final) {
    return Keys(1, static_cast<unsigned char>(p[0]));
  }
  return unit;
}

Unit DecodeEscape(std::string_view p, bool final, const Charset& charset);

// ESC ESC at the front: ESC before a sequence, or Alt+Esc.
Unit DecodeEscapeEscape(std::string_view p, bool final,
                        const Charset& charset) {
  if (p.size() < 3) return final ? Alt(2, kEsc) : Incomplete();
  if (p[2] == '[' || p[2] == 'O') {
    Unit inner = DecodeEscape(p.substr(1), final, charset);
    if (inner.kind == Unit::kIncomplete) return inner;
    if (inner.length > 2) {  // a whole sequence: its key, the Alt ignored
      inner.length += 1;
      return inner;
    }
  }
  return Alt(2, kEsc);
}

Unit DecodeEscape(std::string_view p, bool final, const Charset& charset) {
  if (p.size() < 2) return final ? Keys(1, 27) : Incomplete();
  const auto second = static_cast<unsigned char>(p[1]);
  switch (second) {
    case '[': return DecodeCsi(p, final);
    case 'O': return DecodeSs3(p, final);
    case 'P':
    case ']':
    case 'X':
    case '^':
    case '_': return DecodeStringStart(p, final);
    case kEsc: return DecodeEscapeEscape(p, final, charset);
    default: break;
  }
  if (second >= 0x80) {
    // Alt with a character beyond ASCII: the character.
    Unit unit = DecodeCharacter(p.substr(1), final, charset);
    if (unit.kind != Unit::kIncomplete) unit.length += 1;
    return unit;
  }
  if (kAltCodes[second] == 0) return Keys(2, second);  // Alt+Space: a space
  return Alt(2, second);
}

Unit DecodeOne(std::string_view p, bool final, const Charset& charset) {
  const auto b = static_cast<unsigned char>(p[0]);
  switch (b) {
    case kEsc: return DecodeEscape(p, final, charset);
    case 0: return Extended(1, 3);  // Ctrl+@ is 0,3 on the PC
    case '\r': return Enter(Keys(1, 13));
    case '\n': return Keys(1, 10);  // Ctrl+Enter
    case 0x7f: return Keys(1, 8);
    default: break;
  }
  if (b >= 0x80) return DecodeCharacter(p, final, charset);
  return Keys(1, b);
}

// Passes over the bytes at the front that continue what `skip` names.
// Returns how many it consumed and what the bytes after them continue.
std::pair<std::size_t, KeySkip> Skip(std::string_view p, KeySkip skip,
                                     bool final) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (skip == KeySkip::kSequenceTail) {
      if (IsFinalByte(c)) return {i + 1, KeySkip::kNone};
      if (!IsParameterByte(c)) return {i, KeySkip::kNone};
      continue;
    }
    if (c == 0x07) return {i + 1, KeySkip::kNone};
    if (c != kEsc) continue;
    if (i + 1 == p.size()) {
      // ESC \ may be on its way; silence makes this ESC the string's last.
      return final ? std::pair{i + 1, KeySkip::kNone} : std::pair{i, skip};
    }
    if (p[i + 1] == '\\') return {i + 2, KeySkip::kNone};
    return {i, KeySkip::kNone};  // another sequence ends the string
  }
  return {p.size(), final ? KeySkip::kNone : skip};
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, std::int64_t now_ms) {
  if (bytes.empty()) return;
  if (after_cr_) {
    after_cr_ = false;
    if (now_ms - after_cr_ms_ < kEscapeWaitMs &&
        (bytes[0] == '\n' || bytes[0] == '\0')) {
      bytes.remove_prefix(1);
      if (bytes.empty()) return;
    }
  }
  // Bytes after a silence longer than the wait do not join what was pending.
  if (Pending() && now_ms - pending_since_ms_ >= kEscapeWaitMs) Decode(true);
  pending_.append(bytes);
  pending_since_ms_ = now_ms;
  Decode(false);
}

void KeyDecoder::Tick(std::int64_t now_ms) {
  if (Pending() && now_ms - pending_since_ms_ >= kEscapeWaitMs) Decode(true);
}

void KeyDecoder::Flush() {
  Decode(true);
  after_cr_ = false;
}

int KeyDecoder::MsUntilTimeout(std::int64_t now_ms) const {
  if (!Pending()) return -1;
  const std::int64_t left = pending_since_ms_ + kEscapeWaitMs - now_ms;
  return left < 0 ? 0 : static_cast<int>(left);
}

int KeyDecoder::NextKey() {
  const int key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::DiscardAll() {
  keys_.clear();
  pending_.clear();
  skip_ = KeySkip::kNone;
  after_cr_ = false;
}

void KeyDecoder::Decode(bool final) {
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    const std::string_view rest = std::string_view(pending_).substr(pos);
    if (skip_ != KeySkip::kNone) {
      const auto [length, skip] = Skip(rest, skip_, final);
      pos += length;
      skip_ = skip;
      if (skip_ != KeySkip::kNone) break;  // all taken, or an ESC waits
      continue;
    }
    const Unit unit = DecodeOne(rest, final, *charset_);
    if (unit.kind == Unit::kIncomplete) break;
    if (unit.first >= 0) keys_.push_back(unit.first);
    if (unit.second >= 0) keys_.push_back(unit.second);
    pos += unit.length;
    skip_ = unit.skip;
    if (unit.enter) {
      if (pos == pending_.size()) {
        after_cr_ = true;
        after_cr_ms_ = pending_since_ms_;
      } else if (pending_[pos] == '\n' || pending_[pos] == '\0') {
        ++pos;
      }
    }
  }
  pending_.erase(0, pos);
  if (final) skip_ = KeySkip::kNone;
}

}  // namespace platform
