// What the product keeps only for its unit tests, declared here and
// nowhere in the product's own headers: each is defined beside the state it
// reaches, and no product code calls it.
#pragma once

namespace platform {

class Screen;

// For unit tests that watch a whole end without a child process: `exit` is
// called in place of the process's exit, with the code as it was asked for
// (nullptr: the process's own again). It must leave by throwing, which
// unwinds the end that called it back into the test; one that returns
// still ends the process. An end met inside a destructor (a NoOutputWait
// stretch that flushes as it closes) cannot be thrown out of it: there the
// throw ends the test process as well (std::terminate). (process/exit.cc)
void SetExitForTesting(void (*exit)(int code));

// For unit tests that run one console after another in one process (their
// ends left by a throwing exit): the console as before its start, the end
// not begun. (console/console.cc)
void ResetConsoleForTesting();

// The console's grid itself, for tests of the layers above it to look at.
// (console/console.cc)
Screen& ConsoleScreen();

}  // namespace platform
