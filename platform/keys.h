// Turns the bytes a terminal sends into PC key codes, as the console's key
// read returns them: a character key as its code page 437 code, a key
// without a character (cursor, function, Home, End, PgUp, PgDn, Ins, Del) as
// 0 followed by its scan code. Fed only bytes and elapsed time, so it is
// tested without a terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/charset.h"

namespace platform {

class KeyDecoder {
 public:
  // How long after a lone ESC byte the decoder waits for the rest of an
  // escape sequence before it takes the ESC as the ESC key.
  static constexpr int kEscapeWaitMs = 50;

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
  bool Pending() const { return !pending_.empty(); }
  int MsUntilTimeout(std::int64_t now_ms) const;

  bool HasKey() const { return !keys_.empty(); }
  // The next code (0-255); call only when HasKey().
  int NextKey();
  // Pending keys discarded (Ctrl+Break does this).
  void DiscardAll();

 private:
  void Decode(bool final);

  std::string pending_;
  std::int64_t pending_since_ms_ = 0;
  std::deque<int> keys_;
  const Charset* charset_ = &Utf8Charset();
};

}  // namespace platform
