// When the bytes of input came, as looks at the input saw them: a look
// counts the bytes that wait unread and reads the clock before and after.
// Bytes a look finds that no look before it found came by the clock after
// it; a look that finds nothing new shows the input quiet until the clock
// before it. So a gap between two keys is known only as far as looks saw
// it, and a look that comes late (the program busy, the watching thread
// not yet run) can only make keys that came apart look as if they came
// together, never the other way.
//
// The log is of the system's looks, by the program's reads and by the
// thread that watches the input while the program is busy; the caller
// keeps it under one lock. Pure: tested without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace platform {

// When a run of input came: by `by_ms` at the latest, and after `quiet_ms`,
// until which no byte had come after the bytes before it.
struct Arrival {
  std::int64_t by_ms = 0;
  std::int64_t quiet_ms = 0;
};

class ArrivalLog {
 public:
  // A look: `queued` bytes waited unread, counted between the clock's
  // before_ms and after_ms. Fewer than the bytes seen and not read by us
  // means another process read them (the shell, while the program was in
  // the background): the oldest.
  void Look(std::size_t queued, std::int64_t before_ms, std::int64_t after_ms);
  // The arrival of the next byte to be read and how many bytes came with
  // it; false when no look has seen one.
  bool Next(Arrival& arrival, std::size_t& count) const;
  // `count` bytes were read.
  void Taken(std::size_t count);
  // Until when the input was seen quiet after the last bytes seen.
  std::int64_t QuietMs() const { return quiet_ms_; }
  // When a look is next due to see the quiet the key decoder waits for
  // after the last bytes seen (a keystroke's, a lone Esc's, a sequence
  // cut off); -1 when none is.
  std::int64_t NextLookDueMs() const;
  // Forgets everything: the input is no longer ours to count (a stop, the
  // background), and bytes waiting now came by the next look.
  void Reset() { *this = ArrivalLog(); }

 private:
  struct Run {
    std::int64_t arrived;  // bytes come in all, this run's last included
    Arrival when;
  };
  // The runs come so far but not yet wholly read; at most kMostRuns, the
  // oldest two merged into one beyond that (the earlier quiet, the later
  // time: one burst).
  static constexpr std::size_t kMostRuns = 256;
  std::deque<Run> runs_;
  bool looked_ = false;
  std::int64_t read_ = 0;     // bytes read in all
  std::int64_t arrived_ = 0;  // bytes seen come in all
  std::int64_t last_by_ms_ = 0;
  std::int64_t quiet_ms_ = 0;
};

}  // namespace platform
