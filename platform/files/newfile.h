// Files a program makes of its own beside the user base, such as the undo
// record of a pass: each created new in a folder it is told, never over a
// file that is there, written where the program says and flushed to the
// disk; and files read whole, without being opened for writing. The user
// base itself is never opened here (dosfile.h, sharedfile.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/files/dosfile.h"

namespace platform {

// The DOS code of a name that is taken: a file of that name is there.
inline constexpr int kFileExists = 80;

// The folder and the file in it, joined with this system's separator.
std::string PathInFolder(std::string_view folder, std::string_view name);

// The host path as a full one, from the root: a relative path is taken
// from the current directory. Nothing is looked up but that directory.
std::string FullPath(std::string_view host_path);

// The ending of the name a file is made under before it has its own.
inline constexpr std::string_view kPartEnding = ".part";

// Makes the file `name` in the host folder `folder`, new and for writing
// only, readable and writable by its owner alone, holding `first` on the
// disk from the moment it has its name: it is written and flushed under
// `name` + kPartEnding, then given its name, which never replaces a file
// (a program that is killed meanwhile leaves at most the ".part" file).
// A name that is taken, in either form, is left as it is and refused with
// kFileExists. Returns 0 with the file open and its path in `path`; else
// the DOS code with its reason: 3 no such folder (also a name that is not
// a folder), 5 access denied (a folder this user may not write, a read-only
// file system), 101 no room for the file, 29 a write the disk failed.
Status CreateNewFile(std::string_view folder, std::string_view name,
                     std::string_view first, DosFile& file, std::string& path);
// Writes all of `bytes` at `offset` of a file made by CreateNewFile, or
// fails with the code and reason of what stopped it: 101 no room (a full
// disk, a quota, the file-size limit), 29 a write the disk failed. A failed
// write may leave part of the bytes in the file.
Status WriteNewFileAt(const DosFile& file, std::int64_t offset,
                      std::string_view bytes);
// Flushes what was written to the file to the disk: 0, or 29 or 101 as for
// a write.
Status SyncNewFile(const DosFile& file);
// Closes the file and removes it by its path: a file made for a purpose it
// could not serve is not left behind.
void RemoveNewFile(DosFile& file, const std::string& path);

// Reads the regular file at the host path whole, opened for reading only.
// Returns 0 or the DOS code with its reason: 2 no such file, 3 no such
// folder, 5 access denied (also a file that is not a regular one), 30 a
// read fault, 8 a file too large to hold in memory.
Status ReadWholeFile(std::string_view host_path, std::string& bytes);

// The files a name on a command line stands for. Where the shell expands
// the wildcards * and ? (POSIX), the name itself; on Windows, where each
// program does, the files of its folder whose names its last part matches
// (a folder is no match), sorted by name, or the name itself where none is.
std::vector<std::string> FilesNamed(std::string_view name);

// The wall clock, in nanoseconds since 1970-01-01 00:00 UTC.
std::int64_t WallClockNs();
// A time of the wall clock as the local calendar shows it.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};
CivilTime LocalTime(std::int64_t seconds_since_1970);

}  // namespace platform
