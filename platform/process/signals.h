// The program's signals, with one owner on each system: only this unit
// installs a handler or masks a signal. What the other rooms need of a
// signal they register here (the terminal its undo, the file room the
// faults of its mapped windows and the breaks of its lease, a step before
// a stop), and what a signal tells the console it reads from the flags
// below, at its next write or key read, so that a record write is never
// cut in half.
//
// On POSIX: SIGINT, SIGTERM and SIGHUP set the break flag, SIGWINCH the
// resize flag, each also waking a blocked key wait; SIGPIPE and SIGXFSZ are
// ignored, so that a write to a closed pipe fails with EPIPE and one past
// the file-size limit with EFBIG. Every other signal whose default action
// ends the process hands the terminal back and is raised again with its
// default action, so that whoever waits for the program still sees it; a
// bus error of a mapped window and a lease break are the file room's. The
// stop signals hand the terminal back and stop the program; when it goes
// on, the terminal is taken again and the continue flag tells the console
// to paint the screen anew. On Windows: Ctrl+C, Ctrl+Break and the closing
// of the console window set the break flag.
#pragma once

#include <csignal>

namespace platform {

// Set to the signal's number by SIGINT, SIGTERM and SIGHUP (on Windows by
// Ctrl+C, Ctrl+Break and the closing of the console).
extern volatile std::sig_atomic_t g_break_signal;
// Set by SIGWINCH (on Windows by a change of the console's size).
extern volatile std::sig_atomic_t g_resize_signal;
// Set when the program goes on after a stop (and by SIGCONT): the terminal
// showed other things in between.
extern volatile std::sig_atomic_t g_continue_signal;

// Installs every handler, once, at the program's start, before anything
// they protect exists (the raw terminal, a mapped window, a lease). False
// when the wake-up of key waits cannot be made; the handlers are installed
// then too, and a key wait wakes through its interrupted wait.
bool InstallSignalHandlers();

// The terminal's undo, for an end by a signal and for a stop: `undo` hands
// the terminal back without waiting (for good: no signal touches the
// terminal after it), `retake` takes it again when the program goes on.
// Both async-signal-safe; the terminal registers them as it takes the
// terminal over. (Nothing stops the program on Windows; a signal that
// ends it there leaves the console to the system.)
void SetTerminalUndo(void (*undo)(bool for_good), void (*retake)());

// A step run just before the program stops, for what must not wait for the
// shell even between runs (a lease on the user base, which would keep every
// other opener waiting). Async-signal-safe.
void SetBeforeStop(void (*step)());

// While stops are held, a stop signal (Ctrl+Z, SIGTSTP, SIGTTIN, SIGTTOU) is
// kept pending instead of stopping the program: a stopped program would keep
// what it holds, such as a lock on the user base, until the shell resumes
// it. Releasing them stops the program at once for a signal that came in
// between. Holding does not nest; callers count. (No stops on Windows.)
void HoldStops();
void ReleaseStops();

// Around the store of one record through memory (a copy, which a signal
// can cut at any byte): a signal that would end the program, sent from
// outside meanwhile, takes effect when the store is done, so that the
// record is never left half stored. Cheap enough for every record.
extern volatile std::sig_atomic_t g_in_whole_store;
extern volatile std::sig_atomic_t g_deferred_fatal;
inline void BeginWholeStore() { g_in_whole_store = 1; }
inline void EndWholeStore() {
  g_in_whole_store = 0;
  if (g_deferred_fatal != 0) [[unlikely]] {
    const int deferred = g_deferred_fatal;
    g_deferred_fatal = 0;
    std::raise(deferred);
  }
}

}  // namespace platform
