#include "userbase/undorestore.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/files/sharedfile.h"
#include "platform/files/sharedpass.h"
#include "platform/process/errorline.h"
#include "platform/process/exit.h"
#include "userbase/passparts.h"

namespace {

[[noreturn]] void Fail(int code, const char* place, std::string reason = {}) {
  FailOnBase(code, place, std::move(reason));
}

// 32 when the base open now is not the file the record was made on.
platform::Status CheckSameFile(const UndoHeader& header) {
  platform::FileIdentity identity;
  platform::Status known =
      platform::TakeIdentity(UserBase.file, UserBase.path, identity);
  if (!known.ok()) return known;
  if (identity.volume != header.volume || identity.index != header.index) {
    return platform::Status(
        platform::kSharingViolation,
        "not the file the undo record was made on: another file has its name "
        "now");
  }
  return platform::Ok();
}

// One field of one record that the undo record changed: its changes, in
// the order the pass made them, are order_[first] to order_[first + count -
// 1]; and what the restore found.
enum class Found : std::uint8_t { kNotReached, kAlready, kRestored, kLeft };
struct Slot {
  std::int64_t record = 0;
  std::size_t first = 0;
  std::uint32_t count = 0;
  std::uint8_t field = 0;
  Found found = Found::kNotReached;
};

// What a field is to a restore as it stands in the record.
enum class Outcome { kRestore, kAlready, kLeft };

bool Holds(const RecordBuffer& record, int field, std::string_view bytes) {
  const std::size_t offset = UndoFieldLayout(field).offset;
  return std::equal(
      bytes.begin(), bytes.end(),
      record.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The restore's work on each run: only the records the undo record names
// are fetched; each field put back where it holds what the pass wrote;
// the records that change made storable, then each shown and stored in
// order.
class RestoreWork : public platform::PassWork {
 public:
  RestoreWork(const UndoRecord& record,
              const std::function<void(unsigned, unsigned)>& show)
      : record_(record), show_(show), order_(record.changes.size()) {
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::stable_sort(
        order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
          const UndoChange& x = record.changes[a];
          const UndoChange& y = record.changes[b];
          return x.record != y.record ? x.record < y.record : x.field < y.field;
        });
    for (std::size_t k = 0; k < order_.size(); ++k) {
      const UndoChange& change = record.changes[order_[k]];
      if (slots_.empty() || slots_.back().record != change.record ||
          slots_.back().field != change.field) {
        slots_.push_back({change.record, k, 0, change.field});
      }
      ++slots_.back().count;
    }
  }

  void RunBegins() override { quiet_.emplace(); }
  void RunEnds() override { quiet_.reset(); }

  platform::Status Work(platform::PassRun& run) override {
    const std::int64_t first =
        run.start() / static_cast<std::int64_t>(kRecordSize);
    const std::int64_t end = first + static_cast<std::int64_t>(run.units());
    auto slot = std::lower_bound(
        slots_.begin(), slots_.end(), first,
        [](const Slot& s, std::int64_t number) { return s.record < number; });
    records_.clear();
    changed_.clear();
    while (slot != slots_.end() && slot->record < end) {
      Planned planned;
      planned.unit = static_cast<std::size_t>(slot->record - first);
      planned.first_slot = static_cast<std::size_t>(slot - slots_.begin());
      platform::Status fetched =
          run.Fetch(planned.unit, planned.before.bytes.data());
      if (!fetched.ok()) return fetched;
      planned.after = planned.before;
      for (; slot != slots_.end() &&
             slot->record == first + static_cast<std::int64_t>(planned.unit);
           ++slot) {
        planned.outcomes.push_back(Decide(*slot, planned.after));
      }
      if (planned.after.bytes != planned.before.bytes) {
        changed_.push_back(planned.unit);
      }
      records_.push_back(std::move(planned));
    }
    platform::Status prepared = run.Prepare(changed_);
    if (!prepared.ok()) return prepared;
    for (const Planned& planned : records_) {
      unsigned restored = 0, left = 0;
      for (std::size_t k = 0; k < planned.outcomes.size(); ++k) {
        Slot& s = slots_[planned.first_slot + k];
        const unsigned bit = 1u << s.field;
        switch (planned.outcomes[k]) {
          case Outcome::kRestore:
            s.found = Found::kRestored;
            restored |= bit;
            break;
          case Outcome::kAlready:
            if (s.found != Found::kRestored) s.found = Found::kAlready;
            break;
          case Outcome::kLeft:
            s.found = Found::kLeft;
            left |= bit;
            break;
        }
      }
      // A check shows only the records it changes again.
      if (restored != 0 || (left != 0 && !run.checking())) {
        RecordNo = first + static_cast<std::int64_t>(planned.unit);
        UserBase.position =
            (RecordNo + 1) * static_cast<std::int64_t>(kRecordSize);
        UserRecord = planned.after;
        show_(restored, run.checking() ? 0 : left);
      }
      if (restored != 0) {
        platform::Status stored =
            run.Store(planned.unit, planned.before.bytes.data(),
                      planned.after.bytes.data(), kFieldSpans);
        if (!stored.ok()) return stored;
      }
      // Another process waits to open the base: the run ends with this
      // record, and the rest of it is the next run.
      if (run.Wanted()) {
        run.Done(planned.unit + 1);
        break;
      }
    }
    return platform::Ok();
  }

  RestoreCounts Counts() const {
    RestoreCounts counts;
    for (const Slot& slot : slots_) {
      switch (slot.found) {
        case Found::kRestored: ++counts.restored; break;
        case Found::kAlready: ++counts.already; break;
        case Found::kLeft: ++counts.left; break;
        case Found::kNotReached: ++counts.gone; break;
      }
    }
    return counts;
  }

 private:
  struct Planned {
    std::size_t unit = 0;
    std::size_t first_slot = 0;
    RecordBuffer before, after;
    std::vector<Outcome> outcomes;  // one a slot of the record, in order
  };

  // The field's changes newest first: the first whose text before or after
  // the field holds decides. Where none does, a field that holds, byte by
  // byte, either of the newest change's texts was torn by a pass killed in
  // the middle of that store (no later one could follow), and is put back.
  Outcome Decide(const Slot& slot, RecordBuffer& record) const {
    auto* field = record.bytes.data() + UndoFieldLayout(slot.field).offset;
    auto put_back = [&](const UndoChange& change) {
      const std::string_view before = record_.Before(change);
      std::copy(before.begin(), before.end(), field);
      return Outcome::kRestore;
    };
    for (std::size_t k = slot.first + slot.count; k-- > slot.first;) {
      const UndoChange& change = record_.changes[order_[k]];
      if (Holds(record, slot.field, record_.After(change))) {
        return put_back(change);
      }
      if (Holds(record, slot.field, record_.Before(change))) {
        return Outcome::kAlready;
      }
    }
    const UndoChange& newest =
        record_.changes[order_[slot.first + slot.count - 1]];
    const std::string_view before = record_.Before(newest);
    const std::string_view after = record_.After(newest);
    for (std::size_t k = 0; k < before.size(); ++k) {
      if (field[k] != static_cast<std::uint8_t>(before[k]) &&
          field[k] != static_cast<std::uint8_t>(after[k])) {
        return Outcome::kLeft;
      }
    }
    return put_back(newest);
  }

  const UndoRecord& record_;
  const std::function<void(unsigned, unsigned)>& show_;
  // The changes by record, then field, each field's in the pass's order.
  std::vector<std::size_t> order_;
  std::vector<Slot> slots_;  // by record, then field
  std::vector<Planned> records_;
  std::vector<std::size_t> changed_;
  std::optional<platform::NoOutputWait> quiet_;
};

}  // namespace

platform::Status OpenBaseOfRecord(const UndoHeader& header) {
  if (UserBase.file.IsOpen()) (void)platform::CloseFile(UserBase.file);
  // The full path, as it was: no DOS name's limit applies.
  UserBase.path = header.base;
  UserBase.position = 0;
  RecordNo = -1;
  platform::Status opened = platform::OpenExistingFile(
      UserBase.path, UserBase.file, platform::OpenWait::kLocksAndWriters);
  if (!opened.ok()) return opened;
  platform::Status same = CheckSameFile(header);
  if (!same.ok()) (void)platform::CloseFile(UserBase.file);
  return same;
}

RestoreCounts RestorePass(
    const UndoRecord& record,
    const std::function<void(unsigned restored, unsigned left)>& show) {
  RewindBase();
  // Opened again by its name: it must still be the record's file.
  platform::Status same = CheckSameFile(record.header);
  if (!same.ok()) Fail(same.code(), "RewindBase", same.reason());
  RestoreWork work(record, show);
  platform::SharedPass pass(UserBase.file, UserBase.path, kRecordSize);
  platform::Status ended = pass.Run(work);
  if (!ended.ok()) {
    FailPassOnBase(ended, pass.failed_step());
  }
  CloseBase();
  return work.Counts();
}
