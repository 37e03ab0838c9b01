#include "platform/terminal/inputwatch.h"

#include "platform/base/clock.h"

namespace platform {
namespace {

// Never destroyed: the thread may look until the process is gone.
ArrivalLog& Log() {
  static ArrivalLog* const log = new ArrivalLog;
  return *log;
}
unsigned g_epoch = 0;

// A look, under the lock: whether the count was the program's to log, and
// what waits unread.
bool LookLocked(std::size_t& queued) {
  const std::int64_t before = MonotonicMs();
  unsigned epoch = 0;
  queued = 0;
  if (!inputwatch::CountQueued(queued, epoch)) return false;
  const std::int64_t after = MonotonicMs();
  if (epoch != g_epoch) {
    g_epoch = epoch;
    Log().Reset();
  }
  Log().Look(queued, before, after);
  return true;
}

}  // namespace

bool inputwatch::Look() {
  inputwatch::Lock();
  std::size_t queued = 0;
  const bool counted = LookLocked(queued);
  inputwatch::Unlock();
  return counted;
}

std::int64_t inputwatch::NextLookDueMs() {
  inputwatch::Lock();
  const std::int64_t due = Log().NextLookDueMs();
  inputwatch::Unlock();
  return due;
}

void LookAtInput() { inputwatch::Look(); }

bool NextInputArrival(Arrival& arrival) {
  inputwatch::Lock();
  std::size_t queued = 0;
  bool waiting;
  if (LookLocked(queued)) {
    std::size_t count = 0;
    waiting = Log().Next(arrival, count);
    if (!waiting) arrival.by_ms = arrival.quiet_ms = Log().QuietMs();
  } else {
    // Not counted: what waits came by now, and the input is quiet now.
    arrival.by_ms = arrival.quiet_ms = MonotonicMs();
    waiting = queued > 0;
  }
  inputwatch::Unlock();
  return waiting;
}

long TakeInput(std::size_t most, Arrival& arrival,
               long (*take)(void* context, std::size_t count), void* context) {
  inputwatch::Lock();
  std::size_t queued = 0;
  std::size_t count = 1;
  if (!LookLocked(queued) || !Log().Next(arrival, count)) {
    // Nothing seen (the input has gone, or is not ours): whatever a read
    // finds came by now.
    arrival.by_ms = arrival.quiet_ms = MonotonicMs();
    count = 1;
  }
  if (count > most) count = most;
  if (count == 0) count = 1;
  const long taken = take(context, count);
  if (taken > 0) Log().Taken(static_cast<std::size_t>(taken));
  inputwatch::Unlock();
  return taken;
}

}  // namespace platform
