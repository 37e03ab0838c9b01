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
// through the exit in force: the process's own, unless a unit test set
// another (testing/seams.h).
[[noreturn]] void ExitProcess(int code);

}  // namespace platform
