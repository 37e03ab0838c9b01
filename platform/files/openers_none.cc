// Where the system shows no process's open files (no /proc): no other
// opener can be seen, and a board that keeps the base open is not named.

#include "platform/files/openers.h"

namespace platform {

std::vector<Opener> OtherOpeners(int) { return {}; }

}  // namespace platform
