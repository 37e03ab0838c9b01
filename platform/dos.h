// The DOS services the programs rely on, provided on Unix: the command line
// split into parameters, the environment, files opened in place with DOS
// error codes, the runtime error line and the one exit path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/doscodes.h"
#include "platform/environment.h"
#include "platform/shortstring.h"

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

// An open file. Files are only ever opened as existing, for reading and
// writing; nothing here creates, truncates or lengthens a file except by
// writing within it.
struct DosFile {
  int fd = -1;
  bool IsOpen() const { return fd >= 0; }
};

// Opens an existing regular file for reading and writing, by a DOS name
// (dospath.h: backslashes, drive letters, names matched regardless of case). Returns 0, or the
// DOS error code: 2 no such file, 3 no such directory, 4 too many open
// files, 5 access denied (also a directory, a file marked read-only, which
// is one its owner may not write, anything that is not a regular file, and,
// with refuse_locked, a file another process holds a lock on).
int OpenExistingFile(std::string_view path, DosFile& file,
                     bool refuse_locked = true);
// Read and write at a byte position. `done` receives the bytes moved, which
// may be fewer than asked at the end of the file. Return 0 or a DOS code.
int ReadAt(const DosFile& file, std::int64_t offset, void* buffer,
           std::size_t count, std::size_t& done);
int WriteAt(const DosFile& file, std::int64_t offset, const void* buffer,
            std::size_t count, std::size_t& done);
int FileSize(const DosFile& file, std::int64_t& size);
// The file-size limit of this process (RLIMIT_FSIZE), or -1 for none. The
// program never changes it, so it is asked once. A write that would cross
// it is refused whole.
std::int64_t FileSizeLimit();
int CloseFile(DosFile& file);

// The DOS error code for a system errno value (table in dos.cc and README).
int DosErrorFromErrno(int error);

// Ends the program with the exit code through the one exit path: the steps
// registered with AtHalt run first, then the console is handed back.
[[noreturn]] void Halt(int code);
// Registers a step of the exit path, run by Halt before the console is
// handed back, the last registered first (each at most once a run). Used to
// release what must not stay held while the last screen waits for the
// terminal, such as the locks on the user base.
void AtHalt(void (*step)());
// Writes "Runtime error NNN at PLACE." on its own line and ends the program
// with the code as exit code.
[[noreturn]] void RunError(int code, std::string_view place);
// The line RunError writes: the exit code (code & 255) as three decimal
// digits, e.g. "Runtime error 005 at OpenBase.".
std::string RuntimeErrorLine(int code, std::string_view place);

}  // namespace platform
