// The DOS services the programs rely on, provided on Unix: the command line
// split into parameters, the environment, files opened in place with DOS
// error codes, the runtime error line and the one way out (End).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/doscodes.h"
#include "platform/base/shortstring.h"
#include "platform/console/console.h"
#include "platform/files/dosfile.h"
#include "platform/process/environment.h"
#include "platform/process/exit.h"

namespace platform {

// Program start: keeps the command line, settles the terminal's character
// set and starts the console. Every program calls it first. When
// NAMESMITH_CHARSET names an unknown set, one line on standard error says
// so and the program ends with kBadCharset, before anything else is done.
void StartProgram(int argc, char** argv);

// Writes one line and a newline to standard output in place of everything
// else, without starting the console, and ends the program: exit code 0, or
// the DOS code of a failed write, told on standard error. For the answers
// that a Unix tool gives on its own, such as its version.
[[noreturn]] void PrintLineAndEnd(std::string_view line);

// The command line is all arguments joined by blanks and split again at
// every run of bytes 0 to 32, so "a b" is two parameters and an empty
// argument none. Parameters are numbered from 1; a number beyond the last
// gives the empty text.
void SetCommandLine(int argc, char** argv);
int ParamCount();
ShortString ParamStr(int index);

}  // namespace platform
