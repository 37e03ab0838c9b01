// Key decoding. The pending buffer holds bytes that may still be the start
// of a longer unit: an ESC that may begin an escape sequence, or the lead
// byte of a UTF-8 character. Everything before such a start is decoded at
// once; the start itself waits until more bytes make it whole or until
// kEscapeWaitMs of silence.
//
// Choices where terminals leave room:
// - Alt+key arrives as ESC and the key; it is delivered as the two keys 27
//   and the key, so a quick ESC followed by a letter loses neither.
// - An escape sequence that is complete but names no PC key (a focus report,
//   Ctrl+Shift+something exotic) is swallowed; its bytes never show up as
//   typed characters. One cut short by silence is swallowed too, except a
//   bare ESC [ or ESC O, which is Alt+[ or Alt+O.
// - Modifiers in a sequence (ESC[1;5A) are ignored: Ctrl+Up is Up.
// - CR LF gives two Enters: every CR and every LF is one.

#include "platform/keys.h"

#include <optional>

#include "platform/cp437.h"

namespace platform {
namespace {

constexpr char kEsc = 0x1b;
// Longer escape sequences than this are garbage and dropped.
constexpr std::size_t kMaxSequence = 32;

// Scan codes of the keys without a character.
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
};

Unit Keys(std::size_t length, int first = -1, int second = -1) {
  return {Unit::kKeys, length, first, second};
}
Unit Extended(std::size_t length, int scan) { return Keys(length, 0, scan); }
Unit Swallowed(std::size_t length) { return Keys(length); }
Unit Incomplete() { return {}; }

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
    case 1: case 7: return kHome;
    case 4: case 8: return kEnd;
    case 2: return kIns;
    case 3: return kDel;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return kF1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return kF1 + 5 + (n - 17);
    case 23: return kF11;
    case 24: return kF12;
    default: return -1;
  }
}

bool IsFinalByte(unsigned char c) { return c >= 0x40 && c <= 0x7e; }
bool IsParameterByte(unsigned char c) { return c >= 0x20 && c <= 0x3f; }

// ESC [ at the front, at least 2 bytes present.
Unit DecodeCsi(std::string_view p) {
  if (p.size() < 3) return Incomplete();
  const auto third = static_cast<unsigned char>(p[2]);
  if (third == '[') {
    // The Linux console's F1-F5: ESC [ [ A-E.
    if (p.size() < 4) return Incomplete();
    const char f = p[3];
    if (f >= 'A' && f <= 'E') return Extended(4, kF1 + (f - 'A'));
    return Swallowed(IsFinalByte(static_cast<unsigned char>(f)) ? 4 : 3);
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
      return i == 2 ? Keys(1, 27) : Swallowed(i);
    }
    if (c >= '0' && c <= '9' && in_first) {
      first_param = (first_param < 0 ? 0 : first_param) * 10 + (c - '0');
      if (first_param > 9999) first_param = 9999;
    } else {
      in_first = false;
    }
    if (i + 1 >= kMaxSequence) return Swallowed(i + 1);
  }
  return Incomplete();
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
Unit DecodeSs3(std::string_view p) {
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
      return i == 2 ? Keys(1, 27) : Swallowed(i);
    }
    if (i + 1 >= kMaxSequence) return Swallowed(i + 1);
  }
  return Incomplete();
}

Unit DecodeEscape(std::string_view p) {
  if (p.size() < 2) return Incomplete();
  if (p[1] == '[') return DecodeCsi(p);
  if (p[1] == 'O') return DecodeSs3(p);
  // Alt+key, or ESC followed quickly by another key: the ESC on its own.
  return Keys(1, 27);
}

// A byte of 0x80 or more at the front: a UTF-8 character if it is one, else
// the byte itself (a terminal that sends code page 437 or Latin-1 bytes).
Unit DecodeHigh(std::string_view p) {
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
  return code ? Keys(length, *code) : Swallowed(length);
}

Unit DecodeOne(std::string_view p, const Charset& charset) {
  const auto b = static_cast<unsigned char>(p[0]);
  switch (b) {
    case kEsc: return DecodeEscape(p);
    case 0: return Extended(1, 3);  // Ctrl+@ is 0,3 on the PC
    case '\n': return Keys(1, 13);
    case 0x7f: return Keys(1, 8);
    default: break;
  }
  if (b >= 0x80) {
    if (!charset.IsUtf8()) return Keys(1, charset.CodeOfTypedByte(b));
    return DecodeHigh(p);
  }
  return Keys(1, b);
}

// Resolves an incomplete unit at the front when no more bytes will come.
Unit ResolveIncomplete(std::string_view p) {
  const auto b = static_cast<unsigned char>(p[0]);
  if (b != kEsc) return Keys(1, b);  // a cut UTF-8 lead byte is itself
  if (p.size() == 1) return Keys(1, 27);
  if (p.size() == 2) return Keys(1, 27);  // Alt+[ or Alt+O; the 2nd is next
  return Swallowed(p.size());
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, std::int64_t now_ms) {
  if (bytes.empty()) return;
  // Bytes after a silence longer than the wait do not join what was pending.
  if (Pending() && now_ms - pending_since_ms_ >= kEscapeWaitMs) Decode(true);
  pending_.append(bytes);
  pending_since_ms_ = now_ms;
  Decode(false);
}

void KeyDecoder::Tick(std::int64_t now_ms) {
  if (Pending() && now_ms - pending_since_ms_ >= kEscapeWaitMs) Decode(true);
}

void KeyDecoder::Flush() { Decode(true); }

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
}

void KeyDecoder::Decode(bool final) {
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    const std::string_view rest = std::string_view(pending_).substr(pos);
    Unit unit = DecodeOne(rest, *charset_);
    if (unit.kind == Unit::kIncomplete) {
      if (!final) break;
      unit = ResolveIncomplete(rest);
    }
    if (unit.first >= 0) keys_.push_back(unit.first);
    if (unit.second >= 0) keys_.push_back(unit.second);
    pos += unit.length;
  }
  pending_.erase(0, pos);
}

}  // namespace platform
