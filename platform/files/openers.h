// The other processes that have a file open, as far as the system lets this
// process see them: what a board that takes no lock shows of itself. POSIX
// builds only: the look is /proc's (openers_procfs.cc, or openers_none.cc
// where there is none), the question whether anyone has the file open the
// lease's (lease_linux.cc, lease_none.cc), the reason line openers.cc's.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Another process that has the file open: its pid, its command name,
// whether it may write the file, and whether it is one of these programs
// (which follow the lock protocol, sharedfile.h).
struct Opener {
  int pid = 0;
  std::string command;
  bool writes = false;
  bool ours = false;
};
// Every other process with the file open on descriptor `fd` that this
// process can see, each once. Processes that come and go meanwhile, or whose
// descriptors this user may not look at, are left out.
std::vector<Opener> OtherOpeners(int fd);
// Whether any other process has the file open, asked of the system at the
// cost of two calls (a write lease, granted only when nobody else has it
// open, taken and given back at once): 0 nobody, 1 somebody, -1 the system
// cannot tell (no leases here, or the file is not this user's), when only
// OtherOpeners can.
int OpenElsewhere(int fd);
// "open in dosbox, pid 4242"; "open in another process" when none is seen.
std::string OpenerReason(const std::vector<Opener>& openers);

// How often a wait for another opener looks for it again: each look reads
// all of /proc.
inline constexpr int kOpenerPollMs = 50;

}  // namespace platform
