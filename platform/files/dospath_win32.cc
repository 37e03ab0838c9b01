#include "platform/files/dospath.h"

namespace platform {

// On Windows a DOS name is already a name of the system: drive letters are
// real, "\USERS.BBS" is the root of the current drive, and the file system
// matches names regardless of case.
std::string HostPathFromDos(std::string_view dos_name) {
  // DOS ends a name at its first NUL byte.
  return std::string(dos_name.substr(0, dos_name.find('\0')));
}

std::string HostPathFromDos(std::string_view dos_name,
                            std::string_view directory) {
  std::string name = HostPathFromDos(dos_name);
  const bool rooted = (!name.empty() && (name[0] == '\\' || name[0] == '/')) ||
                      (name.size() >= 2 && name[1] == ':');
  if (rooted || directory.empty()) return name;
  std::string path(directory);
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path + name;
}

}  // namespace platform
