#include "platform/process/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "platform/process/errorline.h"
#include "platform/process/signals_posix.h"

namespace platform {
namespace {

// The signals whose default action ends the process and that hand the
// terminal back before they do. Those that only a fault raises come last;
// an ignored one of the others stays ignored. SIGBUS and SIGIO have
// handlers of their own below, which end the program the same way for what
// the file room does not take.
constexpr int kFatalSignals[] = {
    SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGPROF,
    SIGVTALRM, SIGXCPU, SIGTRAP, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
    SIGSEGV,   SIGFPE,  SIGILL,  SIGABRT,
};
constexpr int kFaultSignals = 4;  // the last entries of kFatalSignals
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// A stack of its own for the fatal handlers, so that a stack overflow can
// still hand the terminal back.
alignas(16) char g_fatal_stack[64 * 1024];
int g_fatal_flags = 0;  // SA_ONSTACK once the stack is in place

int g_wake_read = -1;
int g_wake_write = -1;
bool g_installed = false;
bool g_bus_installed = false;
bool g_io_installed = false;
// SIGIO was ignored when the program started: one a process sends stays so.
bool g_io_ignored = false;

void (*volatile g_undo_terminal)(bool for_good) = nullptr;
void (*volatile g_retake_terminal)() = nullptr;
void (*volatile g_before_stop)() = nullptr;
bool (*volatile g_bus_taker)(siginfo_t*) = nullptr;
void (*volatile g_io_taker)() = nullptr;

volatile std::sig_atomic_t g_stops_held = 0;
volatile std::sig_atomic_t g_stop_pending = 0;

void Wake() {
  if (g_wake_write < 0) return;
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing is lost.
  [[maybe_unused]] ssize_t n = ::write(g_wake_write, &byte, 1);
}

bool MakeWakePipe() {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  for (int fd : fds) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  g_wake_read = fds[0];
  g_wake_write = fds[1];
  return true;
}

void OnBreak(int signal_number) {
  const int saved_errno = errno;
  g_break_signal = signal_number;
  Wake();
  errno = saved_errno;
}

void OnResize(int) {
  const int saved_errno = errno;
  g_resize_signal = 1;
  Wake();
  errno = saved_errno;
}

void SetDefault(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// Takes the terminal again after a stop; the console paints the screen
// anew when it sees the continue flag.
void GoOn() {
  if (g_retake_terminal != nullptr) g_retake_terminal();
  g_continue_signal = 1;
  Wake();
}

void OnContinue(int) {
  const int saved_errno = errno;
  GoOn();
  errno = saved_errno;
}

void OnStop(int signal_number);

// What a handler that hands the terminal back keeps out while it runs: no
// other such handler cuts it short.
sigset_t EndingSignals() {
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : kFatalSignals) sigaddset(&mask, s);
  sigaddset(&mask, SIGBUS);
  sigaddset(&mask, SIGIO);
  for (int s : kStopSignals) sigaddset(&mask, s);
  sigaddset(&mask, SIGCONT);
  return mask;
}

void Install(int signal_number, void (*handler)(int), bool keep_ignored,
             int flags = 0) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  if (handler == FatalSignalEnd || handler == OnStop) {
    action.sa_mask = EndingSignals();
  }
  action.sa_flags = flags;  // no SA_RESTART: a blocked wait returns at once
  struct sigaction old = {};
  if (keep_ignored && ::sigaction(signal_number, nullptr, &old) == 0 &&
      old.sa_handler == SIG_IGN) {
    return;  // SIGHUP under nohup stays ignored
  }
  ::sigaction(signal_number, &action, nullptr);
}

// Hands the terminal back and stops the way the signal would; when the
// program goes on, takes the terminal again. Where the kernel throws the
// stop away (a process group no shell controls) the program goes on at
// once, and takes the terminal again all the same.
void OnStop(int signal_number) {
  if (g_stops_held) {
    g_stop_pending = signal_number;
    return;
  }
  const int saved_errno = errno;
  if (g_before_stop != nullptr) g_before_stop();
  if (g_undo_terminal != nullptr) g_undo_terminal(false);
  SetDefault(signal_number);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  ::raise(signal_number);
  // Unblocked, it stops the process here, until SIGCONT.
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  Install(signal_number, OnStop, false);
  GoOn();
  errno = saved_errno;
}

void OnBus(int signal_number, siginfo_t* info, void*) {
  // Only a fault the system raises (a positive code; a bus error sent by
  // another process has none) may be a mapped window's.
  if (info != nullptr && info->si_code > 0 && g_bus_taker != nullptr &&
      g_bus_taker(info)) {
    return;
  }
  FatalSignalEnd(signal_number);
}

void OnIo(int signal_number, siginfo_t* info, void*) {
  // From the system: nothing but a lease asks for SIGIO here.
  if (info != nullptr && info->si_code > 0) {
    if (g_io_taker != nullptr) {
      const int saved_errno = errno;
      g_io_taker();
      errno = saved_errno;
    }
    return;
  }
  if (g_io_ignored) return;
  FatalSignalEnd(signal_number);
}

void TakeFatalStack() {
  if (g_fatal_flags != 0) return;
  stack_t fatal_stack = {};
  fatal_stack.ss_sp = g_fatal_stack;
  fatal_stack.ss_size = sizeof g_fatal_stack;
  if (::sigaltstack(&fatal_stack, nullptr) == 0) g_fatal_flags = SA_ONSTACK;
}

void InstallBus() {
  if (g_bus_installed) return;
  TakeFatalStack();
  struct sigaction action {};
  action.sa_sigaction = OnBus;
  // A fault during the handler comes back to it; nothing else cuts in while
  // it runs.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | g_fatal_flags;
  sigfillset(&action.sa_mask);
  sigdelset(&action.sa_mask, SIGBUS);
  ::sigaction(SIGBUS, &action, nullptr);
  g_bus_installed = true;
}

void InstallIo() {
  if (g_io_installed) return;
  struct sigaction old {};
  if (::sigaction(SIGIO, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
    g_io_ignored = true;
  }
  struct sigaction action {};
  action.sa_sigaction = OnIo;
  action.sa_flags = SA_SIGINFO | SA_RESTART | g_fatal_flags;
  action.sa_mask = EndingSignals();
  ::sigaction(SIGIO, &action, nullptr);
  g_io_installed = true;
}

}  // namespace

void FatalSignalEnd(int signal_number) {
  // During a record's store through memory a signal sent from outside waits
  // until the record is stored whole. The same signal again while it waits
  // is a fault that strikes again at its instruction: it ends the program
  // at once.
  if (g_in_whole_store && g_deferred_fatal != signal_number) {
    g_deferred_fatal = signal_number;
    return;
  }
  if (g_undo_terminal != nullptr) g_undo_terminal(true);
  // Why the program ended, below the screen it leaves.
  TellSignalEnd(signal_number);
  SetDefault(signal_number);
  // Delivered with the default action as soon as the handler lets it
  // through: at once, or when it returns where it is blocked meanwhile (a
  // fault also strikes again at the same instruction).
  ::raise(signal_number);
}

bool InstallSignalHandlers() {
  const bool piped = g_wake_read >= 0 || MakeWakePipe();
  if (g_installed) return piped;
  g_installed = true;
  TakeFatalStack();
  Install(SIGINT, OnBreak, false);
  Install(SIGTERM, OnBreak, false);
  Install(SIGHUP, OnBreak, true);
  Install(SIGWINCH, OnResize, false);
  const int count = static_cast<int>(std::size(kFatalSignals));
  for (int i = 0; i < count; ++i) {
    Install(kFatalSignals[i], FatalSignalEnd, i < count - kFaultSignals,
            g_fatal_flags);
  }
  InstallBus();
  InstallIo();
  for (int s : kStopSignals) Install(s, OnStop, true);
  Install(SIGCONT, OnContinue, false);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  return piped;
}

void SetTerminalUndo(void (*undo)(bool for_good), void (*retake)()) {
  g_undo_terminal = undo;
  g_retake_terminal = retake;
}

void SetBeforeStop(void (*step)()) { g_before_stop = step; }

void HoldStops() { g_stops_held = 1; }

void ReleaseStops() {
  g_stops_held = 0;
  const int pending = g_stop_pending;
  g_stop_pending = 0;
  if (pending != 0) ::raise(pending);
}

int SignalWakeFd() { return g_wake_read; }

void DrainSignalWakes() {
  if (g_wake_read < 0) return;
  char buffer[64];
  while (::read(g_wake_read, buffer, sizeof buffer) > 0) {
  }
}

void SetBusFaultTaker(bool (*take)(siginfo_t* info)) {
  InstallBus();
  g_bus_taker = take;
}

void SetLeaseBreakTaker(void (*take)()) {
  InstallIo();
  g_io_taker = take;
}

SignalsBlocked::SignalsBlocked() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before_);
}

SignalsBlocked::SignalsBlocked(AllButFaults) {
  sigset_t blocked;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    sigdelset(&blocked, fault);
  }
  ::pthread_sigmask(SIG_SETMASK, &blocked, &before_);
}

SignalsBlocked::SignalsBlocked(int signal_number) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &one, &before_);
}

SignalsBlocked::~SignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

LeaseBreaksHeld::LeaseBreaksHeld() {
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  ::pthread_sigmask(SIG_BLOCK, &io, &before_);
}

LeaseBreaksHeld::~LeaseBreaksHeld() {
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  bool sent = false;
  siginfo_t info{};
  const timespec now{};
  while (::sigtimedwait(&io, &info, &now) == SIGIO) {
    if (info.si_code <= 0) sent = true;
  }
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  if (sent) ::raise(SIGIO);
}

}  // namespace platform
