// Turns the bytes a terminal sends into PC key codes, as the console's key
// read returns them: a character key as its code page 437 code, a key
// without a character (cursor, function, Home, End, PgUp, PgDn, Ins, Del,
// Alt with a key) as 0 followed by its second code. Fed only bytes and
// elapsed time, so it is tested without a terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/charset.h"

namespace platform {

// What the decoder passes over between two keys: the tail of a control
// sequence too long to keep, or the body of a control string up to its end.
enum class KeySkip : std::uint8_t { kNone, kSequenceTail, kString };

class KeyDecoder {
 public:
  // How long after a byte the decoder waits for the rest of what it may
  // begin: after a lone ESC, the rest of an escape sequence or the key that
  // makes it Alt with that key; after a CR, the LF or NUL that belongs to it.
  static constexpr int kEscapeWaitMs = 50;
  // The code of a typed character that code page 437 lacks: one key that
  // means nothing at the menu and the prompts.
  static constexpr int kUnknownCharacter = '?';

  // The character set typed characters arrive in; UTF-8 until set. In a
  // single-byte set every byte of 0x80 or more is one character.
  void SetCharset(const Charset& charset) { charset_ = &charset; }

  // Feeds bytes that arrived at time now_ms (any monotonic clock, ms).
  void Feed(std::string_view bytes, std::int64_t now_ms);
  // Tells the decoder the time when no byte arrived; a pending ESC older
  // than kEscapeWaitMs becomes key 27, and a pending incomplete sequence or
  // UTF-8 character is resolved as the keys it stands for.
  void Tick(std::int64_t now_ms);
  // Input ended: whatever is pending is resolved at once.
  void Flush();

  // True when an incomplete sequence waits for more bytes; the caller should
  // then wait at most MsUntilTimeout() before calling Tick.
  bool Pending() const { return !pending_.empty() || skip_ != KeySkip::kNone; }
  int MsUntilTimeout(std::int64_t now_ms) const;

  bool HasKey() const { return !keys_.empty(); }
  // The next code (0-255); call only when HasKey().
  int NextKey();
  // Pending keys discarded (Ctrl+Break does this).
  void DiscardAll();

 private:
  void Decode(bool final);

  std::string pending_;
  std::int64_t pending_since_ms_ = 0;  // when the last bytes arrived
  KeySkip skip_ = KeySkip::kNone;
  // The last byte decoded was the CR of an Enter, at this time: a LF or NUL
  // that follows it within the wait is part of that Enter.
  bool after_cr_ = false;
  std::int64_t after_cr_ms_ = 0;
  std::deque<int> keys_;
  const Charset* charset_ = &Utf8Charset();
};

}  // namespace platform
