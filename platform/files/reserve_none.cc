// Where the system cannot reserve a file's blocks ahead: nothing is
// reserved. A store into a hole of the base on a full disk then faults, and
// the pass ends with 101 with that record stored only in part.

#include "platform/files/reserve.h"

namespace platform {

Status ReserveBlocks(int, std::int64_t, std::size_t) { return Ok(); }

}  // namespace platform
