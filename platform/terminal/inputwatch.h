// When the keys typed came, kept while the program is busy: a pass, its
// flush to a slow disk, a lock or lease wait, a look in /proc, or a machine
// too loaded to run it. A thread of its own watches the input: it looks
// (arrivals.h) as soon as something comes and again when the quiet the key
// decoder waits for is due after it, and never reads: the keys stay in the
// terminal, for the program's key reads and, after the end, for the shell.
// The program's own reads and looks go through the same log under the same
// lock, so every byte read comes with the time it came by and the quiet
// seen before it, however late it is read.
//
// Nothing is watched until StartInputWatch, and nothing after
// StopInputWatch, which the terminal's hand-back calls before the program
// ends. The thread takes no signal but the faults of its own code, so every
// signal meant for the program reaches its main thread as before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/terminal/arrivals.h"

namespace platform {

// Starts the thread on the terminal of standard input; false when it
// cannot be started, and then only the program's own looks count (at each
// key wait, and at each frame while output streams: LookAtInput).
bool StartInputWatch();
// Stops the thread and waits for it to end. Safe to call more than once,
// and without a start.
void StopInputWatch();
bool InputWatched();

// A look at the input now.
void LookAtInput();
// After a look: true with when the next byte to be read came; false with
// until when the input was seen quiet.
bool NextInputArrival(Arrival& arrival);
// After a look, hands `take` the number of bytes of the next run that wait
// (at most `most`, at least 1) and notes what it took; `arrival` is when
// they came, or until when the input was seen quiet when none had come.
// Under the log's lock, so that no look counts between the read and its
// note. Returns what `take` returned: bytes taken, 0, or a negative error.
long TakeInput(std::size_t most, Arrival& arrival,
               long (*take)(void* context, std::size_t count), void* context);

// The system's side, one for each system: inputwatch_epoll.cc, and on
// Windows inputwatch_win32.cc with the count in terminal_win32.cc, which
// holds the key events taken off the console but not yet read.
namespace inputwatch {
// How many bytes of input wait unread, counted by the system (0 when it
// cannot tell); false when the count is not the program's to log now (the
// terminal handed back for a stop, in the background, or no terminal).
// `epoch` changes whenever the input has not been the program's since the
// last count: the log then begins anew.
bool CountQueued(std::size_t& queued, unsigned& epoch);
void Lock();
void Unlock();
// For the thread: a look, true when it could count; and when the next look
// is due (-1: none until something comes).
bool Look();
std::int64_t NextLookDueMs();
// POSIX: the program's raw modes are put in force (true) or given up, from
// the terminal's code and its signal handlers. Async-signal-safe.
void ModesChanged(bool raw);
}  // namespace inputwatch

}  // namespace platform
