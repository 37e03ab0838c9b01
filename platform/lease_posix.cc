#include "platform/lease.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/clock.h"
#include "platform/terminal.h"

namespace platform {
namespace {

// The lease's state, shared with the signal handler. `held` is set before
// the lease is asked for, so that a break signalled the moment it is
// granted is never missed.
volatile std::sig_atomic_t g_fd = -1;   // the descriptor set up for leases
volatile std::sig_atomic_t g_held = 0;  // a lease is held, or being taken
volatile std::sig_atomic_t g_in_run = 0;
volatile std::sig_atomic_t g_wanted = 0;  // asked for during the run
volatile std::sig_atomic_t g_yield = 0;   // given back between runs
bool g_no_leases = false;  // the system grants none on this descriptor
// This pass stored a run without a lease, beside another of these programs
// or without leases at all.
bool g_run_unleased = false;
bool g_stored_unleased = false;
// Until then a look at /proc that found no one to wait for stands.
std::int64_t g_clear_until = 0;
// When the lease was last known to be held: a program that was stopped for
// longer than the system waits for a break has lost it.
std::int64_t g_lease_seen = 0;
constexpr int kLeaseCheckMs = 1000;
bool g_installed = false;
struct sigaction g_previous {};

void Fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

void GiveBack(int fd) {
  while (::fcntl(fd, F_SETLEASE, F_UNLCK) != 0 && errno == EINTR) {
  }
}

// A SIGIO that is not the break of our lease (sent by a process, or for
// another descriptor) is handled as it would have been without us.
void Forward(int signal_number, siginfo_t* info, void* context) {
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 &&
      g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signal_number, info, context);
  } else if (g_previous.sa_handler == SIG_IGN) {
    return;
  } else if (g_previous.sa_handler == SIG_DFL) {
    ::sigaction(signal_number, &g_previous, nullptr);
    ::raise(signal_number);
  } else {
    g_previous.sa_handler(signal_number);
  }
}

// Whether the lease on fd is being broken: the system reports the type it
// is to be brought down to (none, or a read lease) from the moment an opener
// asks until the lease is given back. A lease the system has taken away, or
// a descriptor it cannot answer for, counts as broken too: a run ended for
// nothing costs a moment, a break missed keeps the opener waiting until the
// system takes the lease away in the middle of a run. Async-signal-safe.
bool BreakUnderWay(int fd) { return ::fcntl(fd, F_GETLEASE) != F_WRLCK; }

void OnLeaseBreak(int signal_number, siginfo_t* info, void* context) {
  // Sent by a process: not a lease break.
  if (info == nullptr || info->si_code <= 0) {
    Forward(signal_number, info, context);
    return;
  }
  // From the system: nothing else here asks for SIGIO, so it may be the
  // break of our lease. The descriptor it names is not trusted (an emulator
  // may hand over another, and a system that could not queue the signal
  // names none): the lease itself tells. One that comes after the lease was
  // given back, or while it is held and not being broken, asks for nothing.
  const int saved_errno = errno;
  if (g_held && BreakUnderWay(g_fd)) {
    if (g_in_run) {
      // The run ends after the record in hand; the pass gives the lease
      // back once that record is stored.
      g_wanted = 1;
    } else {
      GiveBack(g_fd);
      g_held = 0;
      g_yield = 1;
    }
  }
  errno = saved_errno;
}

// A stop between runs: the lease is given back, so that no opener waits
// for the shell to resume the program; the next run takes it again. (A
// stop during a run waits for the run's end, with the stops held.)
void GiveBackForStop() {
  if (g_held && !g_in_run) {
    const int saved_errno = errno;
    GiveBack(g_fd);
    g_held = 0;
    errno = saved_errno;
  }
}

// A new descriptor (each pass opens the base again): nothing is held on it
// yet.
void SetUp(int fd) {
  if (g_fd == fd) return;
  if (!g_installed) {
    struct sigaction action {};
    action.sa_sigaction = OnLeaseBreak;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGIO, &action, &g_previous);
    // A SIGIO passed on runs the earlier handler under the mask it was
    // installed with (the terminal's fatal end blocks the other ends).
    action.sa_mask = g_previous.sa_mask;
    ::sigaction(SIGIO, &action, nullptr);
    SetBeforeStop(GiveBackForStop);
    g_installed = true;
  }
  g_held = 0;
  g_wanted = 0;
  g_yield = 0;
  g_no_leases = false;
  g_run_unleased = false;
  g_stored_unleased = false;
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

int HoldForRun(const DosFile& file, std::string& reason) {
  SetUp(file.fd);
  g_in_run = 1;
  Fence();
  // The lease went to an opener between runs: it gets in before the lease
  // is asked for again.
  if (g_yield) YieldToOpener(file.fd);
  std::int64_t now = MonotonicMs();
  if (g_held && now - g_lease_seen >= kLeaseCheckMs) {
    // A lease kept while the program did not run (stopped by SIGSTOP) is
    // taken away by the system once its break time is over.
    g_lease_seen = now;
    if (::fcntl(file.fd, F_GETLEASE) != F_WRLCK) g_held = 0;
  }
  if (g_held) return 0;
  g_run_unleased = false;
  const std::int64_t deadline = now + kLockWaitMs;
  std::int64_t next_look = 0;
  for (;;) {
    if (!g_no_leases) {
      const int lease = TryLease(file.fd);
      if (lease > 0) {
        g_lease_seen = MonotonicMs();
        return 0;
      }
      if (lease < 0) g_no_leases = true;
    }
    now = MonotonicMs();
    if (now < g_clear_until) {
      g_run_unleased = true;
      return 0;
    }
    if (now >= next_look || now >= deadline) {
      next_look = now + kOpenerPollMs;
      // With leases, someone has the file open: beside these programs
      // alone the locks are enough. Nobody seen is one that just closed
      // it, or one this user may not look at: it is waited for. Without
      // leases, the writers this process can see are waited for.
      std::vector<Opener> others;
      bool seen = false;
      for (Opener& opener : OtherOpeners(file.fd)) {
        seen = true;
        if (!opener.ours && (opener.writes || !g_no_leases)) {
          others.push_back(std::move(opener));
        }
      }
      if (others.empty() && (seen || g_no_leases)) {
        g_clear_until = now + kOpenerPollMs;
        g_run_unleased = true;
        return 0;
      }
      // Runs stored without a lease may have been read by this opener
      // before they were, and it may write its copy back when it closes
      // the file: the pass ends at once, and running it again finishes the
      // base. Before any such run, the opener is waited for.
      if ((g_stored_unleased && !others.empty()) || now >= deadline) {
        reason = OpenerReason(others);
        return kAccessDenied;
      }
    }
    PauseMs(1);
  }
}

bool HoldWanted() {
  Fence();
  return g_wanted != 0;
}

void EndRunHold(const DosFile& file) {
  g_in_run = 0;
  Fence();
  if (g_run_unleased) g_stored_unleased = true;
  g_run_unleased = false;
  if (!g_wanted) return;
  g_wanted = 0;
  if (g_held) GiveBack(file.fd);
  g_held = 0;
  YieldToOpener(file.fd);
}

void ReleaseHold(const DosFile& file) {
  g_in_run = 0;
  Fence();
  if (g_held && g_fd == file.fd) GiveBack(file.fd);
  g_held = 0;
  g_wanted = 0;
  g_yield = 0;
  // The next pass opens the base again: its descriptor is set up anew,
  // even when it has the same number.
  Fence();
  g_fd = -1;
}

}  // namespace platform
