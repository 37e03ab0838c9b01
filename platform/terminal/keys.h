// Turns the bytes a terminal sends into PC key codes, as the console's key
// read returns them: a character key as its code page 437 code, a key
// without a character (cursor, function, Home, End, PgUp, PgDn, Ins, Del,
// Alt with a key) as 0 followed by its second code. Fed only bytes, the
// times by which they had arrived and the times until which no more came,
// so it is tested without a terminal.
//
// Each key also says whether it was typed: whether its bytes came as a
// keystroke of their own, with the input seen quiet for kBurstGapMs before
// and after them. Keys that came in one burst with others (a paste, a
// reply, keys a link held back and let go at once) are keys all the same,
// one key per key, but not typed; nor is the tail of a unit cut off by
// kSequenceLagMs of silence, however late it comes. Only the answer that
// rewrites the user base asks for a typed key.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/terminal/charset.h"

namespace platform {

// The modifier keys held with a key.
enum KeyModifier : unsigned { kShiftHeld = 1, kAltHeld = 2, kCtrlHeld = 4 };

// The PC's second code for a key without a character held with modifiers,
// given the key's own second code (F1-F12, the cursor keys, Home, End,
// PgUp, PgDn, Ins, Del, the keypad's 5): Alt counts before Ctrl and Ctrl
// before Shift, as on the PC, and Shift changes only the F-keys. Any other
// code comes back as it is.
int ModifiedSecondCode(int plain, unsigned modifiers);

// The PC's second code for Alt with the key that types an ASCII byte (the
// small or capital letter, the shifted sign, the control byte that Ctrl
// types with it); 0 where Alt with the key types the byte itself (the
// space bar).
int AltSecondCode(unsigned char byte);

// The code of a typed character beyond ASCII: its code page 437 code, or
// KeyDecoder::kUnknownCharacter where code page 437 lacks it or has it
// only as a control's glyph.
int TypedCharacterCode(char32_t code_point);

// What the decoder passes over between two keys: the tail of a control
// sequence too long to keep, the body of a control string up to its end, or
// pasted text up to the end of the paste.
enum class KeySkip : std::uint8_t { kNone, kSequenceTail, kString, kPaste };

class KeyDecoder {
 public:
  // How long after a lone ESC the decoder waits for the rest of what it may
  // begin: an escape sequence, or the key that makes it Alt with that key.
  static constexpr int kEscapeWaitMs = 50;
  // How long the rest of a unit may lag once its start has come: after
  // ESC [, ESC O, ESC with a string's introducer, an 8-bit control or the
  // first byte of a UTF-8 character, before the unit counts as cut off; the
  // silence that ends a control string or a paste whose end never came; and
  // the time within which a LF or NUL after a CR is part of that Enter. Slow
  // links split sequences by tens of milliseconds.
  static constexpr int kSequenceLagMs = 250;
  // A key is typed when the input was seen quiet for this long before its
  // first byte and after its last. Shorter than the 10 ms between two keys
  // of the fastest typing (the next key pressed before the last is let go),
  // longer than a terminal's or a tool's paste, which comes in one write or
  // a millisecond a byte.
  static constexpr int kBurstGapMs = 5;
  // The code of a typed character that code page 437 lacks or has only as
  // a control's glyph: one key that means nothing at the menu and the
  // prompts.
  static constexpr int kUnknownCharacter = '?';

  struct Key {
    int code = 0;         // 0-255
    bool typed = false;   // a keystroke of its own
    bool second = false;  // the second code of a key without a character
  };

  // The character set typed characters arrive in; UTF-8 until set. In a
  // single-byte set every byte of 0x80 or more is one character, except
  // bytes the set leaves to controls, which are 8-bit controls.
  void SetCharset(const Charset& charset) { charset_ = &charset; }
  // Input that is the PC's key codes themselves, as a console whose keys
  // are events gives them: each byte is a code; 0 and the byte after it
  // are a key without a character, and 0 twice the one whose second code
  // is 3 (Ctrl+@), so that the byte 3 always is Ctrl+C. Nothing waits for
  // a sequence; bursts are told as ever.
  void TakePcCodes() { pc_codes_ = true; }

  // Feeds bytes that had all arrived by at_ms (any monotonic clock, ms;
  // never earlier than bytes fed before). Only a Tick between two feeds
  // tells them apart: bytes fed without one came together, whatever their
  // times say, since a late look at the input sees keys typed apart at once.
  void Feed(std::string_view bytes, std::int64_t at_ms);
  // Tells the decoder that no byte arrived after the last fed until now_ms,
  // as a look at the input saw; what waits for a silence that has now
  // passed is resolved: a lone ESC, a unit cut off, a burst that ended.
  void Tick(std::int64_t now_ms);
  // More input waits that the caller has not fed (it reads only what the
  // decoder needs), and none came after the last fed until quiet_ms:
  // settles a key held to see whether it was typed.
  void InputWaiting(std::int64_t quiet_ms);
  // Input ended: whatever is pending is resolved at once.
  void Flush();

  // True when something waits for more bytes or for a silence; the caller
  // should then wait at most MsUntilTimeout() before calling Tick.
  bool Pending() const;
  int MsUntilTimeout(std::int64_t now_ms) const;
  // True when only a key held to see whether it was typed is pending: the
  // caller need not read more bytes, only learn whether more came
  // (InputWaiting) or none (Tick).
  bool AwaitsSilenceOnly() const;
  // True while the bytes coming are passed over, so that they may be read
  // in large pieces.
  bool Skipping() const { return skip_ != KeySkip::kNone; }

  bool HasKey() const { return !keys_.empty(); }
  // The next key; call only when HasKey().
  Key NextKey();
  // Pending keys discarded (Ctrl+Break does this).
  void DiscardAll();

 private:
  void Decode(bool final);
  int WaitMs() const;
  bool Incomplete() const { return !pending_.empty() || Skipping(); }
  void AddUnit(int first, int second, bool in_tail);
  void EndBurst();
  // How many of the bytes just fed continue a unit cut off by silence.
  std::size_t ContinueTail(std::string_view bytes);

  std::string pending_;
  std::int64_t last_ms_ = 0;  // when the last byte arrived
  KeySkip skip_ = KeySkip::kNone;
  int paste_end_matched_ = 0;  // bytes of the paste's end marker seen
  // The last byte decoded was the CR of an Enter, at last_ms_: a LF or NUL
  // that follows it within kSequenceLagMs is part of that Enter.
  bool after_cr_ = false;
  std::deque<Key> keys_;
  // The burst under way: the units decoded in it, and the keys of its only
  // unit, held until the burst ends (typed) or a second unit comes (not).
  int burst_units_ = 0;
  bool burst_in_tail_ = false;  // a unit of the burst is a cut unit's tail
  Key held_[2];
  int held_count_ = 0;
  // A unit cut off by kSequenceLagMs of silence: the bytes after it that
  // continue it are its tail, never typed. While the tail is a sequence,
  // tail_unit_ holds the cut unit's bytes and the tail's so far; once it
  // is a string, a paste or an over-long sequence, tail_skip_ says which.
  bool tail_ = false;
  bool tail_started_ = false;  // a byte of the tail has come
  std::string tail_unit_;
  KeySkip tail_skip_ = KeySkip::kNone;
  int tail_paste_matched_ = 0;
  std::size_t tail_marked_ = 0;  // bytes at the front of pending_ in it
  const Charset* charset_ = &Utf8Charset();
  bool pc_codes_ = false;
};

}  // namespace platform
