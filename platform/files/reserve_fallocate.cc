// Blocks reserved with fallocate(FALLOC_FL_KEEP_SIZE): every hole under the
// stretch gets its blocks, the size stays.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/reserve.h"

namespace platform {
namespace {

// The file systems that cannot reserve blocks, once met.
bool g_no_reserve = false;

// Whether the file has a hole (bytes with no block under them) anywhere in
// [start, start + length). Where the system cannot say, there is one. (The
// look may go over the whole rest of the file, so it is made only where a
// reservation failed.)
bool HasHole(int fd, std::int64_t start, std::size_t length) {
  const off_t hole = ::lseek(fd, static_cast<off_t>(start), SEEK_HOLE);
  return hole < 0 || hole < static_cast<off_t>(start + length);
}

}  // namespace

// Some file systems refuse to reserve on a full disk even where every
// block is in place: a refusal counts only where the range has a hole.
Status ReserveBlocks(int fd, std::int64_t start, std::size_t length) {
  if (g_no_reserve) return Ok();
  for (;;) {
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(start),
                    static_cast<off_t>(length)) == 0) {
      return Ok();
    }
    if (errno != EINTR) break;
  }
  const int error = errno;
  if (error == EOPNOTSUPP || error == ENOSYS) {
    g_no_reserve = true;
    return Ok();
  }
  if ((error == ENOSPC || error == EDQUOT) && !HasHole(fd, start, length)) {
    return Ok();
  }
  return WriteFailure(error);
}

}  // namespace platform
