// How a program ends, as one value, and the exit of the process under it.
// The console's End (console.h) takes the value and goes the whole way out.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/base/doscodes.h"
#include "platform/process/errorline.h"

namespace platform {

// The end of a program: the exit code; the place of its runtime error, for
// the line "Runtime error NNN at PLACE." on the screen (empty for an end
// with no such line); and what the line on standard error says of it
// (empty: the code's plain words alone). A normal end has no reason line.
struct Ending {
  Ending(int code = kNormalEnd, std::string place = {},
         std::vector<Finding> reason = {})
      : code(code), place(std::move(place)), reason(std::move(reason)) {}

  int code;
  std::string place;
  std::vector<Finding> reason;
};

// Ends the process with the code, as the system keeps it (code & 255),
// through the exit in force: the process's own, unless a test set another.
[[noreturn]] void ExitProcess(int code);

// For unit tests that watch a whole end without a child process: `exit` is
// called in place of the process's exit, with the code as it was asked for
// (nullptr: the process's own again). It must leave by throwing, which
// unwinds the end that called it back into the test; one that returns
// still ends the process. An end met inside a destructor (a NoOutputWait
// stretch that flushes as it closes) cannot be thrown out of it: there the
// throw ends the test process as well (std::terminate).
void SetExitForTesting(void (*exit)(int code));

}  // namespace platform
