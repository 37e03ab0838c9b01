/*
 * Dates input by running totals: read_ counts the bytes consumed, arrived_ those seen, and each
 * queued run ends at a total above read_. Look appends runs, Taken drops those wholly read, and
 * Next reports the front one.
 */
#include "platform/terminal/arrivals.h"

#include <algorithm>

#include "platform/terminal/keys.h"

namespace platform {

void ArrivalLog::Look(std::size_t queued, std::int64_t before_ms,
                      std::int64_t after_ms) {
  if (!looked_) {
    looked_ = true;
    last_by_ms_ = quiet_ms_ = before_ms;
  }
  std::int64_t arrived = read_ + static_cast<std::int64_t>(queued);
  // With 10 seen, 4 read and 3 queued, the total is 7, so 3 bytes count as taken.
  if (arrived < arrived_) {
    Taken(static_cast<std::size_t>(arrived_ - arrived));
    arrived = arrived_;
  }
  if (arrived == arrived_) {
    quiet_ms_ = std::max(quiet_ms_, before_ms);
    return;
  }
  if (runs_.size() == kMostRuns) {
    runs_[1].when.quiet_ms = runs_[0].when.quiet_ms;
    runs_.pop_front();
  }
  runs_.push_back({arrived, {after_ms, quiet_ms_}});
  arrived_ = arrived;
  last_by_ms_ = quiet_ms_ = after_ms;
}

bool ArrivalLog::Next(Arrival& arrival, std::size_t& count) const {
  if (runs_.empty()) return false;
  arrival = runs_.front().when;
  count = static_cast<std::size_t>(runs_.front().arrived - read_);
  return true;
}

void ArrivalLog::Taken(std::size_t count) {
  read_ += static_cast<std::int64_t>(count);
  // A read may take bytes that no look had counted; arrived_ must not fall behind read_.
  arrived_ = std::max(arrived_, read_);
  while (!runs_.empty() && runs_.front().arrived <= read_) runs_.pop_front();
}

std::int64_t ArrivalLog::NextLookDueMs() const {
  if (!looked_) return -1;
  for (const int wait : {KeyDecoder::kBurstGapMs, KeyDecoder::kEscapeWaitMs,
                         KeyDecoder::kSequenceLagMs}) {
    // A wait the quiet already covers is passed over.
    if (quiet_ms_ < last_by_ms_ + wait) return last_by_ms_ + wait;
  }
  return -1;
}

}  // namespace platform
