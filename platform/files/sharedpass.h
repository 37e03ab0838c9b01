// One pass over a file shared with a running board, from its first run to
// the flush that ends it: the one order in which the locks, the lease, the
// name, the size, the window, the watch and the check are taken and let go,
// and the one place that keeps what the pass holds.
//
// The file is a row of units of one size (records). A pass goes over it in
// runs of up to kRunUnits units; each run is locked (sharedfile.h), held
// against other openers (lease.h), checked to be still the file under its
// name and within its size, and handed to the caller's work, which fetches
// its units, changes them in memory and stores back only the bytes that
// changed. A process that asks for the file during a run gets it once the
// unit in hand is stored: the run ends there and the next one goes on from
// the unit after it.
//
// Where nothing else can have written the file during the pass (the lease
// was held from the first run to the last and never given to anyone), the
// pass ends with the flush. Otherwise (a lease given to an opener, runs
// without a lease beside a reader or where the system grants none, a store
// that found its bytes changed by another process, the file's size
// changed), what the pass stored may have been written over: after a flush
// the pass goes over the whole file again, as a check, in which the work
// stores only what is not yet as it should be. The pass is done once a
// check round stores nothing while nothing else could write the file (the
// lease kept through the round, or, without it, the watch told of no
// writing and no writer has the file open at its end). A file that is still
// being written after kCheckRounds checks ends the pass with
// kStillChanging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/files/dosfile.h"
#include "platform/files/sharedfile.h"
#include "platform/files/watch.h"

namespace platform {

// The units of one run, at most.
inline constexpr std::size_t kRunUnits = 256;
// The check rounds a pass makes at most after its first round.
inline constexpr int kCheckRounds = 5;
// How long a check round keeps the lease from an opener who asks for it, at
// most: long enough to read a large base once, short enough for a board to
// wait out at the end of a pass.
inline constexpr int kCheckKeepMs = 1000;
// How long a check round tries for the lease before its first run beside
// processes that only read the base, at most.
inline constexpr int kCheckLeaseWaitMs = 300;

// The step of the pass that failed, for the caller's report.
enum class PassStep {
  kBegin,  // taking the file's identity
  kRead,   // a run's hold, lock, name or window, a fetch
  kSize,   // asking the file's size
  kStore,  // a store, the file cut behind the pass, the flush
};

class SharedPass;

// One run, as the work gets it.
class PassRun {
 public:
  std::int64_t start() const { return start_; }
  std::size_t units() const { return units_; }
  // A check round: only units not yet as they should be are stored (and
  // shown).
  bool checking() const { return checking_; }
  // Copies unit i (0 to units() - 1) of the run; FetchSpans only the spans
  // of it, each to its place in `bytes` (the rest left as it was).
  Status Fetch(std::size_t unit, void* bytes);
  Status FetchSpans(std::size_t unit, unsigned char* bytes,
                    std::span<const Span> spans);
  // Makes the named units storable, before any of them is stored: a run
  // that cannot be stored whole is not stored at all.
  Status Prepare(std::span<const std::size_t> units);
  // Stores unit i, fetched as `before` and changed to `after`: of the spans,
  // only the bytes that differ, and only where the file still holds
  // `before` (sharedfile.h: StoreChanged).
  Status Store(std::size_t unit, const unsigned char* before,
               const unsigned char* after, std::span<const Span> spans);
  // Another process asks for the file: the work ends after the unit in
  // hand, telling Done how many it finished.
  bool Wanted() const;
  // The units done, from the first; the rest go to the next run. Without
  // a call every unit counts as done.
  void Done(std::size_t units) { done_ = units; }

 private:
  friend class SharedPass;
  PassRun(SharedPass& pass, FileWindow& window, std::int64_t start,
          std::size_t units, std::size_t unit_size, bool checking)
      : pass_(pass),
        window_(window),
        start_(start),
        units_(units),
        unit_size_(unit_size),
        checking_(checking),
        done_(units) {}
  Status Failed(Status status, PassStep step);

  SharedPass& pass_;
  FileWindow& window_;
  std::int64_t start_;
  std::size_t units_;
  std::size_t unit_size_;
  bool checking_;
  std::size_t done_;
};

// What the caller does with each run, and around it: the run's locks are
// held from RunBegins to RunEnds (a program keeps its output from waiting
// for the terminal meanwhile).
class PassWork {
 public:
  virtual ~PassWork() = default;
  virtual void RunBegins() {}
  virtual Status Work(PassRun& run) = 0;
  virtual void RunEnds() {}
};

class SharedPass {
 public:
  // A pass over `file`, opened by the DOS name `name`, in units of
  // `unit_size` bytes.
  SharedPass(const DosFile& file, std::string_view name, std::size_t unit_size);
  ~SharedPass();
  SharedPass(const SharedPass&) = delete;
  SharedPass& operator=(const SharedPass&) = delete;

  // The whole pass. Returns 0 once everything stored is on the disk and
  // checked where it had to be; else the failure, with failed_step() saying
  // where it was met. Nothing is held on return either way.
  Status Run(PassWork& work);
  PassStep failed_step() const { return failed_step_; }
  // The check rounds the last Run made (0: none was needed).
  int checks() const { return checks_; }

  // The pass in hand lets go of what it holds, without a flush (the way
  // out, console.h: End).
  void Abandon();

 private:
  friend class PassRun;
  struct Round {
    bool stored = false;   // something of the file was changed
    bool exposed = false;  // others may have written the file meanwhile
    bool quiet = false;    // nobody else wrote the file during it
  };
  Status RunRound(PassWork& work, bool checking, Round& round);
  Status Fail(Status status, PassStep step);
  void EndRun(FileWindow& window);
  Status Flush();

  DosFile file_;
  std::string name_;
  std::size_t unit_size_;
  FileIdentity identity_;
  FileWatch watch_;
  std::int64_t size_at_start_ = 0;
  bool size_changed_ = false;
  // The range the run in hand holds locked.
  bool locked_ = false;
  std::int64_t lock_start_ = 0;
  // What the round under way did.
  bool stored_ = false;
  int left_ = 0;
  PassStep failed_step_ = PassStep::kRead;
  int checks_ = 0;
};

// The pass in hand, if any, lets go of what it holds (SharedPass::Abandon):
// the first step of the way out, so that a program that ends during a pass
// keeps nothing the board waits for.
void AbandonPass();

}  // namespace platform
