// The environment the program was started with.
#pragma once

#include <string_view>

#include "platform/base/shortstring.h"

namespace platform {

// The whole value of an environment variable; unset gives the empty text.
ShortString GetEnv(std::string_view name);

}  // namespace platform
