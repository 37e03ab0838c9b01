// Notices of the key waits, for a harness that drives a program on a
// terminal and must know when the program has answered a key and waits for
// the next one, whatever the machine or the system it runs on.
//
// The environment variable NAMESMITH_KEY_WAIT_FD names an inherited
// descriptor, in decimal. When it is the writing end of a pipe (or FIFO),
// one byte goes to it as a wait for a key without a time limit begins, with
// everything drawn ('w'), and one as that wait ends, before any key is read
// ('r'). Any other descriptor (a file, a terminal, one not open) is left
// alone, so a stray value can never write over a file. Without the variable
// nothing is written.
#pragma once

namespace platform {

// The descriptor the notices go to for this value of the variable, or -1.
// Looked at once, as the program starts: a descriptor the program opens
// later is never taken for it.
int KeyWaitNoticeDescriptor(const char* value);

// A key wait begins (true) or ends (false). Leaves errno as it was.
void NoteKeyWait(bool begins);

}  // namespace platform
