// Blocks reserved under a stretch of a file before a store into it, so that
// no store has to allocate (reserve_fallocate.cc; reserve_none.cc where the
// system cannot reserve). POSIX builds only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/status.h"

namespace platform {

// Reserves the file's blocks under [start, start + length) without
// changing its size. 0 also where the file system cannot reserve, and where
// it refuses on a full disk a stretch that has no hole (nothing to
// reserve); else the DOS code of the failure, a full disk as 101.
Status ReserveBlocks(int fd, std::int64_t start, std::size_t length);

// The DOS code of a failed write, flush or reservation: a full disk, a
// quota or the file-size limit as a record not written whole, EIO as a
// write fault (sharedfile_posix.cc).
Status WriteFailure(int error);

}  // namespace platform
