// Key decoding. The pending buffer holds bytes that may still be the start
// of a longer unit: an ESC that may begin an escape sequence or an Alt key,
// an 8-bit control, or the lead byte of a UTF-8 character. Everything before
// such a start is decoded at once; the start itself waits until more bytes
// make it whole or until a silence: kEscapeWaitMs after a lone ESC (or ESC
// ESC), kSequenceLagMs after anything longer.
//
// Bursts: bytes with no Tick of kBurstGapMs between them form one burst. A
// burst that decodes to one unit (one key, an extended key's two codes, a
// CR LF Enter, a whole sequence) is a keystroke: its keys are typed. Keys
// of a burst of two units or more are not; a pasted line or keys a link let
// go at once never is a keystroke.
//
// Tails: a unit cut off by kSequenceLagMs of silence (a reply or report
// whose rest a slow link held back) leaves a tail, the bytes after it as
// far as they continue it: a sequence up to its final byte, a mouse
// report's coordinates, a string up to its end (in the piece that comes
// next). They are keys as ever, but none is typed, however late they come,
// so that a reply's last byte is never a yes. A paste cut off leaves none:
// what comes after it is typed, or a paste of its own.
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
// - ESC [ M is a mouse report: three coordinates follow, each a byte of any
//   value, or two bytes where they form a UTF-8 character (the 1005 form).
//   The other mouse forms are ordinary sequences.
// - ESC [ 200 ~ begins a paste: everything up to ESC [ 201 ~ is passed over,
//   or up to a silence of kSequenceLagMs where the end never comes.
// - The 8-bit controls (CSI 0x9B, SS3 0x8F, DCS, OSC, SOS, PM, APC; in UTF-8
//   as C2 9B and so on) are their ESC forms; any other C1 control is
//   nothing. A raw byte 0x80-0x9F is one only in UTF-8 and in sets that have
//   no character there.
// - A sequence with a private marker (< = > ?) is a report, never a key, and
//   so is ESC [ n ; m R unless it can be F3 (no numbers, or 1 and a
//   modifier): a cursor position report.
// - rxvt's modified keys end in ^ (Ctrl), @ (Ctrl+Shift) or $ (Shift) where
//   others end in ~, and its modified cursor keys are ESC [ a-d and
//   ESC O a-d: the plain keys.
// - ESC P, ESC ], ESC X, ESC ^ and ESC _ followed by a printable byte begin a
//   control string (DCS, OSC, SOS, PM, APC), passed over up to BEL or
//   ESC \, up to an ESC that begins something else, or up to a silence of
//   kEscapeWaitMs. Nothing of it is kept, so a string without end costs no
//   memory, and keys typed after the silence are keys.
// - A sequence longer than kMaxSequence is no key: the rest of it is passed
//   over up to its final byte, never taken as keys.
// - Modifiers give the PC's codes for the key held with them: xterm's
//   parameter (ESC[1;5A is Ctrl+Up, 0,141; ESC[15;2~ Shift+F5, 0,88; its
//   Meta counts as Alt), rxvt's final bytes (^ Ctrl, @ Ctrl+Shift, $ Shift,
//   ESC[25~ to ESC[34~ Shift+F3 to Shift+F10, ESC O a-d Ctrl with a cursor
//   key), and ESC before a sequence (ESC ESC [A, Alt+Up, 0,152). Where the
//   PC has no code of its own for a combination (Shift+Up), the key is the
//   plain one.
// - CR is Enter; a LF or NUL together with it is part of the same Enter
//   (CR LF from a paste or a serial link, CR NUL from telnet). LF alone is
//   code 10, Ctrl+Enter.
// - A UTF-8 character that code page 437 lacks, or has only as the glyph of
//   a control (1-31, 127: the smiley, the note, the arrows), is
//   kUnknownCharacter: text copied off the screen never turns into controls.

#include "platform/terminal/keys.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "platform/base/cp437.h"

namespace platform {
namespace {

constexpr char kEsc = 0x1b;
// Longer escape sequences than this are no key and passed over.
constexpr std::size_t kMaxSequence = 32;

// Second codes of the keys without a character.
constexpr int kUp = 72, kDown = 80, kRight = 77, kLeft = 75;
constexpr int kHome = 71, kEnd = 79, kPgUp = 73, kPgDn = 81;
constexpr int kIns = 82, kDel = 83, kShiftTab = 15;
constexpr int kF1 = 59;  // F1-F10 are 59-68
constexpr int kF11 = 133, kF12 = 134;
constexpr int kKeypad5 = 76;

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
    case 'E': return kKeypad5;  // the keypad's 5 without Num Lock
    case 'P': return kF1;
    case 'Q': return kF1 + 1;
    case 'R': return kF1 + 2;
    case 'S': return kF1 + 3;
    case 'Z': return kShiftTab;
    // rxvt's Shift (after CSI) and Ctrl (after SS3) with a cursor key.
    case 'a': return kUp;
    case 'b': return kDown;
    case 'c': return kRight;
    case 'd': return kLeft;
    default: return -1;
  }
}

// The scan code of ESC [ n ~, or -1; rxvt's shifted F-keys add Shift to
// `modifiers`.
int ScanFromTilde(int n, unsigned& modifiers) {
  if (n >= 25 && n <= 34 && n != 27 && n != 30) modifiers |= kShiftHeld;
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
    // rxvt's Shift+F3 to Shift+F10.
    case 25:
    case 26: return kF1 + 2 + (n - 25);
    case 28:
    case 29: return kF1 + 4 + (n - 28);
    case 31:
    case 32:
    case 33:
    case 34: return kF1 + 6 + (n - 31);
    default: return -1;
  }
}

bool IsFinalByte(unsigned char c) { return c >= 0x40 && c <= 0x7e; }
bool IsParameterByte(unsigned char c) { return c >= 0x20 && c <= 0x3f; }
bool IsPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// The mouse report after ESC [ M at the front: three coordinates, each one
// byte, or two where they form a UTF-8 character (mode 1005 sends values
// of 128 and more so).
Unit DecodeMouse(std::string_view p, bool final) {
  std::size_t i = 3;
  for (int coordinate = 0; coordinate < 3; ++coordinate) {
    if (i >= p.size()) return final ? Swallowed(p.size()) : Incomplete();
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0xc2 && c <= 0xdf) {
      if (i + 1 >= p.size()) return final ? Swallowed(p.size()) : Incomplete();
      const auto next = static_cast<unsigned char>(p[i + 1]);
      if (next >= 0x80 && next <= 0xbf) ++i;
    }
    ++i;
  }
  return Swallowed(i);
}

// The modifiers of xterm's parameter (1 + Shift 1, Alt 2, Ctrl 4, Meta 8,
// which counts as Alt); -1 for none.
unsigned XtermModifiers(int param) {
  if (param <= 1) return 0;
  const auto bits = static_cast<unsigned>(param - 1);
  return (bits & 7U) | ((bits & 8U) != 0 ? unsigned{kAltHeld} : 0U);
}

// The start of a paste: ESC [ 200 ~.
constexpr int kPasteStart = 200;

// ESC [ at the front, at least 2 bytes present.
// `held`: modifiers held besides those the sequence names (Alt, where ESC
// came before it).
Unit DecodeCsi(std::string_view p, bool final, unsigned held = 0) {
  if (p.size() < 3) return final ? Alt(2, '[') : Incomplete();
  const auto third = static_cast<unsigned char>(p[2]);
  if (third == '[') {
    // The Linux console's F1-F5: ESC [ [ A-E.
    if (p.size() < 4) return final ? Swallowed(3) : Incomplete();
    const char f = p[3];
    if (f >= 'A' && f <= 'E') return Extended(4, kF1 + (f - 'A'));
    return Swallowed(IsFinalByte(static_cast<unsigned char>(f)) ? 4 : 3);
  }
  if (third == 'M') return DecodeMouse(p, final);
  // A report's marker: no key begins with one.
  const bool report = third >= '<' && third <= '?';
  int first_param = -1;     // the first number, the key
  int modifier_param = -1;  // the second, xterm's modifiers plus 1
  int params = 0;           // numbers seen
  bool digits_only = true;  // nothing but the first number so far
  for (std::size_t i = 2; i < p.size(); ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (IsFinalByte(c)) {
      if (report) return Swallowed(i + 1);
      int scan;
      // xterm's Meta (8) counts as Alt.
      unsigned modifiers = held | XtermModifiers(modifier_param);
      if (c == '~' || c == '^' || c == '@') {
        if (c == '~' && first_param == kPasteStart) {
          return Skipping(i + 1, KeySkip::kPaste);
        }
        if (c != '~') modifiers |= kCtrlHeld;  // rxvt's Ctrl
        if (c == '@') modifiers |= kShiftHeld;
        scan = ScanFromTilde(first_param, modifiers);
      } else if (c == 'R' && params > 0 && !(first_param == 1 && params == 2)) {
        scan = -1;  // a cursor position report, not F3
      } else {
        scan = ScanFromFinal(static_cast<char>(c));
      }
      return scan < 0 ? Swallowed(i + 1)
                      : Extended(i + 1, ModifiedSecondCode(scan, modifiers));
    }
    if (c == '$' && digits_only && first_param >= 0) {
      // rxvt's Shift with a key: ESC [ n $.
      unsigned modifiers = held | kShiftHeld;
      const int scan = ScanFromTilde(first_param, modifiers);
      return scan < 0 ? Swallowed(i + 1)
                      : Extended(i + 1, ModifiedSecondCode(scan, modifiers));
    }
    if (!IsParameterByte(c)) {
      // ESC [ then a control: Alt+[, then the control on its own. Later on,
      // a sequence broken off; the control starts anew.
      return i == 2 ? Alt(2, '[') : Swallowed(i);
    }
    if (c >= '0' && c <= '9') {
      if (params == 0) params = 1;
      int* number = params == 1 && digits_only ? &first_param
                    : params == 2              ? &modifier_param
                                               : nullptr;
      if (number != nullptr) {
        *number = std::min((*number < 0 ? 0 : *number) * 10 + (c - '0'), 9999);
      }
    } else {
      if (c == ';') ++params;
      // ESC [ ; 5 A: no first number, the modifiers all the same.
      if (c == ';' && params == 1) params = 2;
      digits_only = false;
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
Unit DecodeSs3(std::string_view p, bool final, unsigned held = 0) {
  if (p.size() < 3) return final ? Alt(2, 'O') : Incomplete();
  int modifier_param = -1;  // the last number: old xterm's ESC O 5 R
  for (std::size_t i = 2; i < p.size(); ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (IsFinalByte(c)) {
      const int scan = ScanFromFinal(static_cast<char>(c));
      unsigned modifiers = held | XtermModifiers(modifier_param);
      if (c >= 'a' && c <= 'd') modifiers |= kCtrlHeld;  // rxvt's Ctrl
      if (scan >= 0)
        return Extended(i + 1, ModifiedSecondCode(scan, modifiers));
      const int ch = KeypadCharacter(static_cast<char>(c));
      return ch >= 0 ? Keys(i + 1, ch) : Swallowed(i + 1);
    }
    if (!IsParameterByte(c)) {
      // ESC O then a control: Alt+O, then the control on its own.
      return i == 2 ? Alt(2, 'O') : Swallowed(i);
    }
    if (c >= '0' && c <= '9') {
      modifier_param = std::min(
          (modifier_param < 0 ? 0 : modifier_param) * 10 + (c - '0'), 9999);
    } else {
      modifier_param = -1;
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
  return Keys(length, TypedCharacterCode(cp));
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

// An 8-bit control at the front, `length` bytes long (1, or 2 in UTF-8),
// standing for ESC and `seven_bit`: what its ESC form is, but the
// introducer on its own, cut off or followed by a control, is nothing
// rather than an Alt key.
Unit DecodeC1(std::string_view p, std::size_t length, char seven_bit,
              bool final, const Charset& charset) {
  switch (seven_bit) {
    case '[':
    case 'O':
    case 'P':
    case ']':
    case 'X':
    case '^':
    case '_': break;
    default: return Swallowed(length);
  }
  std::string escaped = {kEsc, seven_bit};
  escaped.append(p.substr(length));
  Unit unit = DecodeEscape(escaped, final, charset);
  if (unit.kind == Unit::kIncomplete) return unit;
  if (unit.length <= 2 && unit.skip == KeySkip::kNone) return Swallowed(length);
  unit.length = unit.length - 2 + length;
  return unit;
}

// The length of an 8-bit control at the front (0 for none) and the byte of
// its ESC form.
std::size_t C1Length(std::string_view p, const Charset& charset,
                     char& seven_bit) {
  auto b = static_cast<unsigned char>(p[0]);
  std::size_t length = 1;
  if (charset.IsUtf8() && b == 0xc2 && p.size() >= 2) {
    b = static_cast<unsigned char>(p[1]);
    length = 2;
  } else if (!charset.IsUtf8() && charset.HasCharacter(b)) {
    return 0;
  }
  if (b < 0x80 || b > 0x9f) return 0;
  seven_bit = static_cast<char>(b - 0x40);
  return length;
}

// The bytes of a key of the PC's own codes at the front: a code, or 0 and
// the second code (0 for 3).
Unit DecodePcCode(std::string_view p, bool final) {
  const auto b = static_cast<unsigned char>(p[0]);
  if (b != 0) return Keys(1, b);
  if (p.size() < 2) return final ? Extended(1, 3) : Incomplete();
  const auto second = static_cast<unsigned char>(p[1]);
  return Extended(2, second == 0 ? 3 : second);
}

// ESC ESC at the front: ESC before a sequence, or Alt+Esc.
Unit DecodeEscapeEscape(std::string_view p, bool final) {
  if (p.size() < 3) return final ? Alt(2, kEsc) : Incomplete();
  if (p[2] == '[' || p[2] == 'O') {
    const std::string_view sequence = p.substr(1);
    Unit inner = p[2] == '[' ? DecodeCsi(sequence, final, kAltHeld)
                             : DecodeSs3(sequence, final, kAltHeld);
    if (inner.kind == Unit::kIncomplete) return inner;
    if (inner.length > 2) {  // a whole sequence: Alt with its key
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
    case kEsc: return DecodeEscapeEscape(p, final);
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
  if (b >= 0x80) {
    char seven_bit = 0;
    const std::size_t length = C1Length(p, charset, seven_bit);
    if (length > 0) return DecodeC1(p, length, seven_bit, final, charset);
    return DecodeCharacter(p, final, charset);
  }
  return Keys(1, b);
}

// The end of a paste after its introducer (ESC [, 0x9B or C2 9B).
constexpr std::string_view kPasteEnd = "201~";

// Advances the match of a paste's end marker by one byte; `matched` counts
// the marker's bytes seen: 1 for ESC or C2, 2 for the introducer whole,
// then the bytes of kPasteEnd. True when the marker is complete.
bool MatchPasteEnd(unsigned char c, int& matched) {
  if (matched >= 2) {
    if (c == static_cast<unsigned char>(kPasteEnd[matched - 2])) {
      if (++matched == 2 + static_cast<int>(kPasteEnd.size())) return true;
      return false;
    }
    matched = 0;  // and c may begin the marker anew
  } else if (matched == 1) {
    matched = c == '[' || c == 0x9b ? 2 : 0;
    if (matched == 2) return false;
  }
  if (c == kEsc || c == 0xc2) {
    matched = 1;
  } else if (c == 0x9b) {
    matched = 2;
  }
  return false;
}

// Passes over the bytes at the front that continue what `skip` names.
// Returns how many it consumed and what the bytes after them continue.
std::pair<std::size_t, KeySkip> Skip(std::string_view p, KeySkip skip,
                                     bool final, int& paste_matched) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (skip == KeySkip::kPaste) {
      if (MatchPasteEnd(c, paste_matched)) {
        paste_matched = 0;
        return {i + 1, KeySkip::kNone};
      }
      continue;
    }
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

int ModifiedSecondCode(int plain, unsigned modifiers) {
  const bool alt = (modifiers & kAltHeld) != 0;
  const bool ctrl = (modifiers & kCtrlHeld) != 0;
  const bool shift = (modifiers & kShiftHeld) != 0;
  if (plain >= kF1 && plain < kF1 + 10) {
    const int f = plain - kF1;
    return alt ? 104 + f : ctrl ? 94 + f : shift ? 84 + f : plain;
  }
  if (plain == kF11 || plain == kF12) {
    const int f = plain - kF11;
    return alt ? 139 + f : ctrl ? 137 + f : shift ? 135 + f : plain;
  }
  // The cursor keys and their block (the grey keys, and the keypad's
  // without Num Lock): Ctrl's code and Alt's.
  struct Block {
    int plain, ctrl, alt;
  };
  static constexpr Block kBlock[] = {
      {kHome, 119, 151}, {kUp, 141, 152},           {kPgUp, 132, 153},
      {kLeft, 115, 155}, {kRight, 116, 157},        {kEnd, 117, 159},
      {kDown, 145, 160}, {kPgDn, 118, 161},         {kIns, 146, 162},
      {kDel, 147, 163},  {kKeypad5, 143, kKeypad5},
  };
  for (const Block& key : kBlock) {
    if (key.plain == plain) return alt ? key.alt : ctrl ? key.ctrl : plain;
  }
  return plain;
}

int AltSecondCode(unsigned char byte) {
  return byte < kAltCodes.size() ? kAltCodes[byte] : 0;
}

// A code page 437 code whose glyph stands for a control (1-31, 127) is no
// control when typed, and no character either.
int TypedCharacterCode(char32_t code_point) {
  const std::optional<std::uint8_t> code = Cp437FromCodePoint(code_point);
  if (!code || *code < 0x20 || *code == 0x7f) {
    return KeyDecoder::kUnknownCharacter;
  }
  return *code;
}

int KeyDecoder::WaitMs() const {
  if (!Skipping() && pending_.size() <= 2 &&
      pending_.find_first_not_of(kEsc) == std::string::npos) {
    return kEscapeWaitMs;
  }
  return kSequenceLagMs;
}

bool KeyDecoder::Pending() const { return Incomplete() || held_count_ > 0; }

bool KeyDecoder::AwaitsSilenceOnly() const {
  return held_count_ > 0 && !Incomplete() && !after_cr_;
}

void KeyDecoder::AddUnit(int first, int second, bool in_tail) {
  ++burst_units_;
  if (in_tail) burst_in_tail_ = true;
  const int codes[2] = {first, second};
  if (burst_units_ == 1) {
    held_count_ = 0;
    for (int i = 0; i < 2; ++i) {
      if (codes[i] >= 0) held_[held_count_++] = {codes[i], true, i == 1};
    }
    return;
  }
  if (burst_units_ == 2) {
    for (int i = 0; i < held_count_; ++i) {
      held_[i].typed = false;
      keys_.push_back(held_[i]);
    }
    held_count_ = 0;
  }
  for (int i = 0; i < 2; ++i) {
    if (codes[i] >= 0) keys_.push_back({codes[i], false, i == 1});
  }
}

void KeyDecoder::EndBurst() {
  for (int i = 0; i < held_count_; ++i) {
    held_[i].typed = !burst_in_tail_;
    keys_.push_back(held_[i]);
  }
  held_count_ = 0;
  burst_units_ = 0;
  burst_in_tail_ = false;
}

std::size_t KeyDecoder::ContinueTail(std::string_view bytes) {
  std::size_t taken = 0;
  for (; tail_ && taken < bytes.size(); ++taken) {
    const auto c = static_cast<unsigned char>(bytes[taken]);
    switch (tail_skip_) {
      case KeySkip::kNone: {
        // The cut sequence with the bytes after it, decoded as if they had
        // never lagged: as long as it is incomplete, or it ends with this
        // byte, the byte is its tail.
        tail_unit_ += static_cast<char>(c);
        const Unit unit = pc_codes_ ? DecodePcCode(tail_unit_, false)
                                    : DecodeOne(tail_unit_, false, *charset_);
        if (unit.kind == Unit::kIncomplete) continue;
        if (unit.length < tail_unit_.size()) {
          tail_ = false;  // the byte is no part of it
          return taken;
        }
        tail_skip_ = unit.skip;
        tail_ = unit.skip != KeySkip::kNone;
        tail_unit_.clear();
        continue;
      }
      case KeySkip::kPaste:
        if (MatchPasteEnd(c, tail_paste_matched_)) tail_ = false;
        continue;
      case KeySkip::kSequenceTail:
        if (IsParameterByte(c)) continue;
        tail_ = false;
        return IsFinalByte(c) ? taken + 1 : taken;
      case KeySkip::kString:
        // A string goes on up to BEL; an ESC begins its end or something
        // else, a key of its own.
        if (c == 0x07) {
          tail_ = false;
          return taken + 1;
        }
        if (c == kEsc) {
          tail_ = false;
          return taken;
        }
        continue;
    }
  }
  return taken;
}

void KeyDecoder::Feed(std::string_view bytes, std::int64_t at_ms) {
  if (bytes.empty()) return;
  if (at_ms < last_ms_) at_ms = last_ms_;
  if (after_cr_) {
    after_cr_ = false;
    if (bytes[0] == '\n' || bytes[0] == '\0') {
      bytes.remove_prefix(1);
      // A byte all the same: a key close behind it is no keystroke of its
      // own, even after the Enter's own burst has ended.
      if (burst_units_ == 0) burst_units_ = 1;
      last_ms_ = at_ms;
      if (bytes.empty()) return;
    }
  }
  if (tail_) {
    const std::size_t unmarked = pending_.size() - tail_marked_;
    if (unmarked == 0) tail_marked_ += ContinueTail(bytes);
    tail_started_ = true;
  }
  pending_.append(bytes);
  last_ms_ = at_ms;
  Decode(false);
}

void KeyDecoder::Tick(std::int64_t now_ms) {
  const std::int64_t quiet = now_ms - last_ms_;
  if (Incomplete() && quiet >= WaitMs()) {
    // Cut off after its start: what follows and continues it is its tail.
    if (WaitMs() == kSequenceLagMs && skip_ != KeySkip::kPaste) {
      tail_ = true;
      tail_started_ = false;
      tail_skip_ = skip_;
      tail_paste_matched_ = paste_end_matched_;
      tail_unit_ = skip_ == KeySkip::kNone ? pending_ : std::string();
      tail_marked_ = 0;
    }
    Decode(true);
  }
  // A string's tail is the one piece that comes next: a string has no end
  // but BEL or ESC, and text typed later is no reply's.
  if (tail_ && tail_started_ && tail_skip_ == KeySkip::kString &&
      quiet >= kBurstGapMs) {
    tail_ = false;
  }
  if (after_cr_ && quiet >= kSequenceLagMs) after_cr_ = false;
  if (burst_units_ > 0 && !Incomplete() && quiet >= kBurstGapMs) EndBurst();
}

void KeyDecoder::InputWaiting(std::int64_t quiet_ms) {
  Tick(quiet_ms);
  // The burst goes on with bytes not read yet: its key is one of several.
  if (burst_units_ == 1) AddUnit(-1, -1, false);
}

void KeyDecoder::Flush() {
  Decode(true);
  EndBurst();
  after_cr_ = false;
}

int KeyDecoder::MsUntilTimeout(std::int64_t now_ms) const {
  if (!Pending()) return -1;
  const int wait = Incomplete() ? WaitMs() : kBurstGapMs;
  const std::int64_t left = last_ms_ + wait - now_ms;
  return left < 0 ? 0 : static_cast<int>(left);
}

KeyDecoder::Key KeyDecoder::NextKey() {
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::DiscardAll() {
  keys_.clear();
  pending_.clear();
  skip_ = KeySkip::kNone;
  paste_end_matched_ = 0;
  after_cr_ = false;
  held_count_ = 0;
  burst_units_ = 0;
  burst_in_tail_ = false;
  tail_ = false;
  tail_unit_.clear();
  tail_marked_ = 0;
}

void KeyDecoder::Decode(bool final) {
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    const std::string_view rest = std::string_view(pending_).substr(pos);
    if (skip_ != KeySkip::kNone) {
      const auto [length, skip] = Skip(rest, skip_, final, paste_end_matched_);
      pos += length;
      skip_ = skip;
      if (skip_ != KeySkip::kNone) break;  // all taken, or an ESC waits
      continue;
    }
    const Unit unit = pc_codes_ ? DecodePcCode(rest, final)
                                : DecodeOne(rest, final, *charset_);
    if (unit.kind == Unit::kIncomplete) break;
    AddUnit(unit.first, unit.second, pos < tail_marked_);
    pos += unit.length;
    skip_ = unit.skip;
    if (unit.enter) {
      if (pos == pending_.size()) {
        after_cr_ = true;
      } else if (pending_[pos] == '\n' || pending_[pos] == '\0') {
        ++pos;
      }
    }
  }
  pending_.erase(0, pos);
  tail_marked_ = tail_marked_ > pos ? tail_marked_ - pos : 0;
  if (final) {
    skip_ = KeySkip::kNone;
    paste_end_matched_ = 0;
  }
}

}  // namespace platform
