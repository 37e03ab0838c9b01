// What the POSIX files of the platform register with the signals' owner
// (signals.h), and the masks they may ask it for. POSIX builds only.
#pragma once

#include <signal.h>

namespace platform {

// The end of the program by a signal whose default action ends it, from
// that signal's handler: the terminal handed back (its registered undo),
// the reason line, then the signal raised again with its default action. A
// signal sent from outside during a record's store through memory is kept
// for the store's end instead, and this returns; the same signal again
// meanwhile ends the program at once (a fault strikes again at its
// instruction). Async-signal-safe.
void FatalSignalEnd(int signal_number);

// The readable end of the pipe a signal for the console writes a byte to,
// so that a wait in poll wakes; -1 when there is none. DrainSignalWakes
// reads what is in it.
int SignalWakeFd();
void DrainSignalWakes();

// A bus error the system raises is offered to `take` (async-signal-safe),
// which returns true when it was a fault of its own that it dealt with;
// any other bus error, one `take` does not take and one sent by a process,
// ends the program as any fatal signal does. The handler is put in place
// now if it is not yet.
void SetBusFaultTaker(bool (*take)(siginfo_t* info));

// A SIGIO the system sends (a lease break) goes to `take`
// (async-signal-safe); one sent by a process ends the program as any fatal
// signal does. The handler is put in place now if it is not yet.
void SetLeaseBreakTaker(void (*take)());

// Blocks signals in the calling thread while it lives: all of them (the
// terminal's mode changes), all but those a fault of the thread's own code
// raises (a thread started meanwhile takes the mask, and so never takes a
// signal meant for the program), or one.
class SignalsBlocked {
 public:
  struct AllButFaults {};
  SignalsBlocked();
  explicit SignalsBlocked(AllButFaults);
  explicit SignalsBlocked(int signal_number);
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

// Around a lease taken and given back at once to ask whether anyone else
// has the file open: the break an opener's arrival would signal is held
// back and, at the end, taken out of the way; a SIGIO a process sent
// meanwhile is sent again.
class LeaseBreaksHeld {
 public:
  LeaseBreaksHeld();
  ~LeaseBreaksHeld();
  LeaseBreaksHeld(const LeaseBreaksHeld&) = delete;
  LeaseBreaksHeld& operator=(const LeaseBreaksHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace platform
