#include "platform/files/sharedpass.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/files/lease.h"

namespace platform {
namespace {

// The pass in hand, for the way out.
SharedPass* g_in_hand = nullptr;

}  // namespace

Status PassRun::Failed(Status status, PassStep step) {
  return pass_.Fail(std::move(status), step);
}

Status PassRun::Fetch(std::size_t unit, void* bytes) {
  Status fetched =
      FetchAt(window_, start_ + static_cast<std::int64_t>(unit * unit_size_),
              bytes, unit_size_);
  if (!fetched.ok()) return Failed(std::move(fetched), PassStep::kRead);
  return Ok();
}

Status PassRun::FetchSpans(std::size_t unit, unsigned char* bytes,
                           std::span<const Span> spans) {
  const std::int64_t at = start_ + static_cast<std::int64_t>(unit * unit_size_);
  for (const Span& span : spans) {
    Status fetched =
        FetchAt(window_, at + static_cast<std::int64_t>(span.offset),
                bytes + span.offset, span.length);
    if (!fetched.ok()) return Failed(std::move(fetched), PassStep::kRead);
  }
  return Ok();
}

Status PassRun::Prepare(std::span<const std::size_t> units) {
  std::vector<Extent> extents;
  for (const std::size_t unit : units) {
    const std::size_t offset = unit * unit_size_;
    // Neighbouring units make one extent.
    if (!extents.empty() &&
        extents.back().offset + extents.back().length == offset) {
      extents.back().length += unit_size_;
    } else {
      extents.push_back({offset, unit_size_});
    }
  }
  Status prepared = PrepareStores(window_, extents);
  if (!prepared.ok()) return Failed(std::move(prepared), PassStep::kRead);
  return Ok();
}

Status PassRun::Store(std::size_t unit, const unsigned char* before,
                      const unsigned char* after, std::span<const Span> spans) {
  int left = 0;
  Status stored = StoreChanged(
      window_, start_ + static_cast<std::int64_t>(unit * unit_size_), before,
      after, spans, left);
  if (!stored.ok()) return Failed(std::move(stored), PassStep::kStore);
  pass_.left_ += left;
  if (left < static_cast<int>(spans.size())) pass_.stored_ = true;
  return Ok();
}

bool PassRun::Wanted() const { return HoldWanted(); }

SharedPass::SharedPass(const DosFile& file, std::string_view name,
                       std::size_t unit_size)
    : file_(file), name_(name), unit_size_(unit_size) {}

SharedPass::~SharedPass() {
  if (g_in_hand == this) g_in_hand = nullptr;
}

Status SharedPass::Fail(Status status, PassStep step) {
  failed_step_ = step;
  return status;
}

void SharedPass::EndRun(FileWindow& window) {
  CloseWindow(window);
  if (locked_) {
    UnlockForRewrite(file_, lock_start_,
                     static_cast<std::int64_t>(kRunUnits * unit_size_));
  }
  locked_ = false;
  EndRunHold(file_);
}

void SharedPass::Abandon() {
  if (locked_) {
    UnlockForRewrite(file_, lock_start_,
                     static_cast<std::int64_t>(kRunUnits * unit_size_));
  }
  locked_ = false;
  ReleaseHold(file_);
  watch_.Stop();
  if (g_in_hand == this) g_in_hand = nullptr;
}

void AbandonPass() {
  if (g_in_hand != nullptr) g_in_hand->Abandon();
}

Status SharedPass::Flush() {
  // The flush comes after the lease is given back, so that the board is
  // not kept waiting for the disk: what it reads then is what the pass
  // stored.
  ReleaseHold(file_);
  Status flushed = FlushToDisk(file_);
  if (!flushed.ok()) return Fail(std::move(flushed), PassStep::kStore);
  return Ok();
}

Status SharedPass::RunRound(PassWork& work, bool checking, Round& round) {
  stored_ = false;
  left_ = 0;
  const long yields = HoldYields();
  // What others did before the round is no matter: it reads every unit
  // again.
  (void)watch_.Take();
  // A check round keeps the lease from openers while it lasts, up to a
  // bound, so that it sees the file as nobody else can change it.
  bool keeping = checking;
  const std::int64_t keep_until = MonotonicMs() + kCheckKeepMs;
  if (keeping) KeepHold();
  bool all_leased = true;
  WatchNews news;
  // Who else has the file open is looked for once a round, and again only
  // once the watch tells of another opening (or where there is no watch).
  bool opened_since_look = true;
  const auto run_bytes = static_cast<std::int64_t>(kRunUnits * unit_size_);
  std::int64_t position = 0;
  for (;;) {
    work.RunBegins();
    const WatchNews now = watch_.Take();
    news.opened = news.opened || now.opened;
    news.wrote = news.wrote || now.wrote;
    opened_since_look = opened_since_look || now.opened || !watch_.watching();
    bool leased = false;
    // A check wants the lease before its first run, also beside readers: it
    // keeps everyone out while it reads (a reader that stays is no reason
    // to wait longer).
    Status held = HoldForRun(file_, opened_since_look, leased,
                             checking && position == 0 ? kCheckLeaseWaitMs : 0);
    opened_since_look = false;
    if (!held.ok()) return Fail(std::move(held), PassStep::kRead);
    if (!leased) all_leased = false;
    Status locked = LockForRewrite(file_, position, run_bytes);
    if (!locked.ok()) return Fail(std::move(locked), PassStep::kRead);
    locked_ = true;
    lock_start_ = position;
    // Stores into a file no longer under the base's name would reach no
    // one: the pass ends before the next run instead.
    Status named = CheckStillNamed(identity_);
    if (!named.ok()) return Fail(std::move(named), PassStep::kRead);

    std::int64_t size = 0;
    Status sized = FileSize(file_, size);
    if (!sized.ok()) return Fail(std::move(sized), PassStep::kSize);
    if (size != size_at_start_) size_changed_ = true;
    // What this pass stored is gone: another process cut the file short
    // behind it.
    if (size < position) return Fail(Status(kDiskWriteError), PassStep::kStore);
    FileWindow window;
    if (size == position) {
      EndRun(window);
      work.RunEnds();
      break;
    }
    const std::int64_t whole =
        (size - position) / static_cast<std::int64_t>(unit_size_);
    // Less than a whole unit left: a partial last record.
    if (whole == 0) return Fail(Status(kDiskReadError), PassStep::kRead);
    const auto units = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(kRunUnits), whole));
    Status opened = OpenWindow(file_, position, units * unit_size_, window);
    if (!opened.ok()) return Fail(std::move(opened), PassStep::kRead);
    PassRun run(*this, window, position, units, unit_size_, checking);
    Status worked = work.Work(run);
    if (!worked.ok()) {
      CloseWindow(window);
      return worked;
    }
    EndRun(window);
    position += static_cast<std::int64_t>(run.done_ * unit_size_);
    if (keeping && MonotonicMs() >= keep_until) {
      EndKeepHold();
      keeping = false;
    }
    work.RunEnds();
    GiveWay();
  }
  if (keeping) EndKeepHold();
  const WatchNews last = watch_.Take();
  news.opened = news.opened || last.opened;
  news.wrote = news.wrote || last.wrote;
  round.stored = stored_;
  round.exposed = !all_leased || HoldYields() != yields || left_ > 0;
  if (!round.exposed) {
    round.quiet = true;
  } else if (watch_.watching()) {
    round.quiet =
        !news.wrote && left_ == 0 && !(news.opened && OthersMayWrite(file_));
  } else {
    // Nothing tells what others did: a round that found everything as it
    // should be, with no writer left that may still write back a copy it
    // read earlier, is the best there is.
    round.quiet = left_ == 0 && !OthersMayWrite(file_);
  }
  return Ok();
}

Status SharedPass::Run(PassWork& work) {
  checks_ = 0;
  g_in_hand = this;
  Status known = TakeIdentity(file_, name_, identity_);
  if (!known.ok()) return Fail(std::move(known), PassStep::kBegin);
  Status sized = FileSize(file_, size_at_start_);
  if (!sized.ok()) return Fail(std::move(sized), PassStep::kSize);
  size_changed_ = false;
  // The watch starts on the file as the pass has it open, so that none of
  // the pass's own openings is among what it tells.
  watch_.Start(file_);
  Status ended;
  for (int round_number = 0;; ++round_number) {
    Round round;
    ended = RunRound(work, round_number > 0, round);
    if (!ended.ok()) break;
    const bool done = round_number == 0 ? !round.exposed && !size_changed_
                                        : !round.stored && round.quiet;
    if (done) {
      ended = round_number == 0 ? Flush() : Ok();
      break;
    }
    if (round_number == kCheckRounds) {
      ended = Fail(Status(kStillChanging,
                          "still being rewritten by another process after " +
                              std::to_string(kCheckRounds) + " checks"),
                   PassStep::kStore);
      break;
    }
    // What this round stored is on the disk before the next one checks it.
    ended = Flush();
    if (!ended.ok()) break;
    ++checks_;
  }
  if (ended.ok()) {
    Status named = CheckStillNamed(identity_);
    if (!named.ok()) ended = Fail(std::move(named), PassStep::kStore);
  }
  // Nothing stays held, whatever the end.
  Abandon();
  return ended;
}

}  // namespace platform
