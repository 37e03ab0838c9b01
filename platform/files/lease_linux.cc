#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/base/clock.h"
#include "platform/files/lease.h"
#include "platform/files/openers.h"
#include "platform/process/signals.h"
#include "platform/process/signals_posix.h"

namespace platform {
namespace {

// The lease's state, shared with the signal handler. `held` is set before
// the lease is asked for, so that a break signalled the moment it is
// granted is never missed.
volatile std::sig_atomic_t g_fd = -1;   // the descriptor set up for leases
volatile std::sig_atomic_t g_held = 0;  // a lease is held, or being taken
volatile std::sig_atomic_t g_in_run = 0;
volatile std::sig_atomic_t g_wanted = 0;     // asked for during the run
volatile std::sig_atomic_t g_yield = 0;      // given back between runs
volatile std::sig_atomic_t g_keeping = 0;    // asks are held over (KeepHold)
volatile std::sig_atomic_t g_held_over = 0;  // an ask came while kept
volatile std::sig_atomic_t g_yields = 0;     // HoldYields
bool g_no_leases = false;  // the system grants none on this descriptor
// Until then a look at /proc that found no one to wait for stands.
std::int64_t g_clear_until = 0;
// When the lease was last known to be held: a program that was stopped for
// longer than the system waits for a break has lost it.
std::int64_t g_lease_seen = 0;
constexpr int kLeaseCheckMs = 1000;
bool g_installed = false;

void Fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

void GiveBack(int fd) {
  while (::fcntl(fd, F_SETLEASE, F_UNLCK) != 0 && errno == EINTR) {
  }
}

// The lease goes to the process that asks for it: at the end of the run in
// hand, or at once between runs. Async-signal-safe.
void AnswerAsk() {
  if (g_in_run) {
    // The run ends after the record in hand; the pass gives the lease
    // back once that record is stored.
    g_wanted = 1;
  } else {
    GiveBack(g_fd);
    g_held = 0;
    g_yield = 1;
    g_yields = g_yields + 1;
  }
}

// Whether the lease on fd is being broken: the system reports the type it
// is to be brought down to (none, or a read lease) from the moment an opener
// asks until the lease is given back. A lease the system has taken away, or
// a descriptor it cannot answer for, counts as broken too: a run ended for
// nothing costs a moment, a break missed keeps the opener waiting until the
// system takes the lease away in the middle of a run. Async-signal-safe.
bool BreakUnderWay(int fd) { return ::fcntl(fd, F_GETLEASE) != F_WRLCK; }

// A SIGIO the system sent (the signals' owner hands over no other, and ends
// the program for one a process sent). Nothing else here asks for SIGIO, so
// it may be the break of our lease. The descriptor it names is not trusted
// (an emulator may hand over another, and a system that could not queue the
// signal names none): the lease itself tells. One that comes after the
// lease was given back, or while it is held and not being broken, asks for
// nothing.
void OnLeaseBreak() {
  if (g_held && BreakUnderWay(g_fd)) {
    if (g_keeping) {
      g_held_over = 1;
    } else {
      AnswerAsk();
    }
  }
}

// A stop between runs: the lease is given back, so that no opener waits
// for the shell to resume the program; the next run takes it again. (A
// stop during a run waits for the run's end, with the stops held.)
void GiveBackForStop() {
  if (g_held && !g_in_run) {
    const int saved_errno = errno;
    GiveBack(g_fd);
    g_held = 0;
    g_yields = g_yields + 1;
    errno = saved_errno;
  }
}

// A new descriptor (each pass opens the base again): nothing is held on it
// yet.
void SetUp(int fd) {
  if (g_fd == fd) return;
  if (!g_installed) {
    SetLeaseBreakTaker(OnLeaseBreak);
    SetBeforeStop(GiveBackForStop);
    g_installed = true;
  }
  g_held = 0;
  g_wanted = 0;
  g_yield = 0;
  g_keeping = 0;
  g_held_over = 0;
  g_no_leases = false;
  g_clear_until = 0;
  Fence();
  g_fd = fd;
}

// One try at the lease: 1 held, 0 another process has the file open, or
// -errno when the system grants no lease here.
int TryLease(int fd) {
  // The signal is asked for with each lease: the system forgets it when a
  // lease is given back.
  ::fcntl(fd, F_SETSIG, SIGIO);
  g_held = 1;
  Fence();
  for (;;) {
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return 1;
    if (errno != EINTR) break;
  }
  const int error = errno;
  g_held = 0;
  g_wanted = 0;
  return error == EAGAIN || error == EWOULDBLOCK ? 0 : -error;
}

// After the lease went to an opener: it is not kept again until the opener
// has the file open (a lease had at once means it is not in yet; it is given
// back at once), or kLeaseYieldMs have passed. A loaded machine may take a
// while to run the opener; without this the pass could take the lease back
// each time before the opener got in.
void YieldToOpener(int fd) {
  g_yield = 0;
  const std::int64_t deadline = MonotonicMs() + kLeaseYieldMs;
  while (MonotonicMs() < deadline) {
    PauseMs(1);
    if (TryLease(fd) <= 0) break;
    GiveBack(fd);
    g_held = 0;
  }
  g_yield = 0;
}

}  // namespace

int OpenElsewhere(int fd) {
  // An opener that comes between the two calls breaks the lease, and the
  // system signals SIGIO for it: that is held back and taken out of the way.
  const LeaseBreaksHeld held;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return 0;
  }
  return errno == EAGAIN || errno == EWOULDBLOCK ? 1 : -1;
}

Status HoldForRun(const DosFile& file, bool look, bool& leased,
                  int lease_wait_ms) {
  SetUp(file.fd);
  g_in_run = 1;
  Fence();
  leased = true;
  // The lease went to an opener between runs: it gets in before the lease
  // is asked for again.
  if (g_yield) YieldToOpener(file.fd);
  std::int64_t now = MonotonicMs();
  if (g_held && now - g_lease_seen >= kLeaseCheckMs) {
    // A lease kept while the program did not run (stopped by SIGSTOP) is
    // taken away by the system once its break time is over.
    g_lease_seen = now;
    if (::fcntl(file.fd, F_GETLEASE) != F_WRLCK) {
      g_held = 0;
      g_yields = g_yields + 1;
    }
  }
  if (g_held) return Ok();
  leased = false;
  // Without a look, a run that cannot have the lease goes on at once: what
  // others write meanwhile is for the pass's check to find.
  if (!look) {
    if (g_no_leases) return Ok();
    const int lease = TryLease(file.fd);
    if (lease > 0) {
      g_lease_seen = MonotonicMs();
      leased = true;
    }
    if (lease < 0) g_no_leases = true;
    return Ok();
  }
  const std::int64_t deadline = now + kLockWaitMs;
  // Beside readers alone the lease is still tried for, this long.
  const std::int64_t lease_until = now + lease_wait_ms;
  std::int64_t next_look = 0;
  for (;;) {
    if (!g_no_leases) {
      const int lease = TryLease(file.fd);
      if (lease > 0) {
        g_lease_seen = MonotonicMs();
        leased = true;
        return Ok();
      }
      if (lease < 0) g_no_leases = true;
    }
    now = MonotonicMs();
    const bool want_lease = !g_no_leases && now < lease_until;
    if (now < g_clear_until && !want_lease) return Ok();
    if (now >= next_look || now >= deadline) {
      next_look = now + kOpenerPollMs;
      // A process that only reads the file cannot write it, and one of
      // these programs keeps to the locks: neither is waited for. With
      // leases, nobody seen is one that just closed the file, or one this
      // user may not look at: it is waited for.
      std::vector<Opener> writers;
      bool seen = false;
      for (Opener& opener : OtherOpeners(file.fd)) {
        seen = true;
        if (!opener.ours && opener.writes) writers.push_back(std::move(opener));
      }
      if (writers.empty() && (seen || g_no_leases) && !want_lease) {
        g_clear_until = now + kOpenerPollMs;
        return Ok();
      }
      if (now >= deadline) return Status(kAccessDenied, OpenerReason(writers));
    }
    PauseMs(1);
  }
}

bool HoldWanted() {
  Fence();
  return g_wanted != 0;
}

void KeepHold() {
  g_keeping = 1;
  Fence();
}

void EndKeepHold() {
  g_keeping = 0;
  Fence();
  if (g_held_over && g_held) {
    g_held_over = 0;
    AnswerAsk();
  }
  g_held_over = 0;
}

bool OthersMayWrite(const DosFile& file) {
  Fence();
  if (g_held && g_fd == file.fd) return false;
  const int elsewhere = OpenElsewhere(file.fd);
  if (elsewhere == 0) return false;
  bool seen = false;
  for (const Opener& opener : OtherOpeners(file.fd)) {
    seen = true;
    if (!opener.ours && opener.writes) return true;
  }
  // The system says someone has it open, and this process sees nobody: one
  // that just closed it, or one it may not look at.
  return elsewhere > 0 && !seen;
}

long HoldYields() {
  Fence();
  return g_yields;
}

void EndRunHold(const DosFile& file) {
  g_in_run = 0;
  Fence();
  if (!g_wanted) return;
  g_wanted = 0;
  if (g_held) GiveBack(file.fd);
  g_held = 0;
  g_yields = g_yields + 1;
  YieldToOpener(file.fd);
}

void ReleaseHold(const DosFile& file) {
  g_in_run = 0;
  Fence();
  if (g_held && g_fd == file.fd) GiveBack(file.fd);
  g_held = 0;
  g_wanted = 0;
  g_yield = 0;
  g_keeping = 0;
  g_held_over = 0;
  // The next pass opens the base again: its descriptor is set up anew,
  // even when it has the same number.
  Fence();
  g_fd = -1;
}

}  // namespace platform
