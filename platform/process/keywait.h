// Notices of the key waits: a seam for the test harness that drives a
// program on a terminal and must know when the program has answered a key
// and waits for the next one, whatever the machine or the system it runs
// on. Nothing of the programs' own behaviour depends on it.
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
int KeyWaitNoticeDescriptor(const char* value);
// Takes the descriptor the variable names, once, as the program starts
// (StartProgram), before it opens anything: a descriptor the program opens
// later is never taken for it. Without it no notice is written.
void TakeKeyWaitNotices();

// A key wait begins (true) or ends (false). Leaves errno as it was.
void NoteKeyWait(bool begins);

}  // namespace platform
