// DOS file names on this system. The programs name their files the DOS way
// ("C:\RA\CONFIG.RA", "USERS.BBS"); this turns such a name into a host path:
//
// - a backslash separates names, like a slash; a run of separators counts
//   as one;
// - a drive letter "X:" stands for the directory in the environment
//   variable NAMESMITH_DRIVE_X (X upper-cased); without that variable the
//   letter is dropped and the rest of the name starts at the root;
// - a name without a drive starts at the root when it begins with a
//   separator, else in the current directory;
// - each name along the path that does not exist as written is matched
//   case-insensitively (ASCII letters only) within its directory: an exact
//   name always wins, and several names that differ only in case, none of
//   them exact, count as not found. A name not found is kept as written, so
//   that opening the path fails the way the system reports it.
//
// The 79-character limit of DOS names applies to the DOS form, before this
// mapping; the host path is never cut.
//
// On Windows a DOS name is the system's own and is only cut at its first
// NUL byte (dospath_win32.cc).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// DOS names hold at most this many characters; the rest of a longer one is
// dropped before the name is looked up.
inline constexpr std::size_t kMaxDosNameLength = 79;

std::string HostPathFromDos(std::string_view dos_name);
// The same with a name that is relative (no drive, no leading separator)
// looked up from `directory` rather than from the current directory.
std::string HostPathFromDos(std::string_view dos_name,
                            std::string_view directory);

}  // namespace platform
