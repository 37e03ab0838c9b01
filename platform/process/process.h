// What the start and the end of a program need from the system: the command
// line as code page 437 bytes, the standard streams and whole writes to
// them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The program's name (as the reason lines call it: the file it was run as,
// without its directory) and then its arguments, as bytes. `argc` and
// `argv` are main's; where the system hands a program its command line in
// wide characters, the arguments are taken from that line instead, each
// character through the code page 437 table ('?' where it has none).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Standard input, output and error, made safe to use: where one is missing,
// nothing else that is opened stands in for it.
void KeepStandardStreams();

// Writes all of `bytes` to standard output (stream 1) or standard error
// (stream 2), waiting as long as that takes. Returns 0 or the errno of the
// failure.
int WriteWhole(int stream, std::string_view bytes);

}  // namespace platform
