#include "platform/dospath.h"

namespace platform {

// On Windows a DOS name is already a name of the system: drive letters are
// real, "\USERS.BBS" is the root of the current drive, and the file system
// matches names regardless of case.
std::string HostPathFromDos(std::string_view dos_name) {
  // DOS ends a name at its first NUL byte.
  return std::string(dos_name.substr(0, dos_name.find('\0')));
}

}  // namespace platform
