#include "platform/process/environment.h"

#include <cstdlib>
#include <string>

namespace platform {

ShortString GetEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // The value is kept whole: a name cut short here could name another
  // directory (a drive variable, RA). Only a DOS name is cut, where it is
  // used as one.
  return value == nullptr ? ShortString() : ShortString(value);
}

}  // namespace platform
