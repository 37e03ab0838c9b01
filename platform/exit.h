// The one exit path of a program: the steps registered along the way, run
// last-first, then the reason line on standard error, then the exit.
#pragma once

namespace platform {

// Ends the program with the exit code through the one exit path: the steps
// registered with AtHalt run, the last registered first (the console,
// registered when it starts, hands the terminal back last); a failure not
// told yet is told on standard error.
[[noreturn]] void Halt(int code);
// Registers a step of the exit path, run by Halt, the last registered first
// (each at most once a run). Used to release what must not stay held while
// the last screen waits for the terminal, such as the locks on the user
// base, and by the console to hand the terminal back.
void AtHalt(void (*step)());
// Called by a step when the program would end normally although its last
// output was lost: the exit code becomes `code`. Any other code already
// tells of a failure and is kept.
void FailNormalEnd(int code);

}  // namespace platform
