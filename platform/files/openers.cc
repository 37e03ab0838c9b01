// What every POSIX way of finding other openers shares: the reason line
// that names them.

#include "platform/files/openers.h"

#include <string>

namespace platform {

std::string OpenerReason(const std::vector<Opener>& openers) {
  for (const Opener& opener : openers) {
    if (opener.command.empty()) continue;
    return "open in " + opener.command + ", pid " + std::to_string(opener.pid);
  }
  return "open in another process";
}

}  // namespace platform
