// What every system's file layer shares: the errno table.

#include "platform/files/dosfile.h"

#include <cerrno>

namespace platform {

// errno to DOS error code, for the failures a system reports in errno terms
// (on Windows those of the C runtime and of the console's output). The POSIX
// file operations refine a few entries where they know better (marked *):
//
//   errno                                    DOS code
//   ENOENT                                   2 file not found
//                                            * open: 3 when the directory
//                                              part does not exist
//   ENOTDIR, ENAMETOOLONG, ELOOP             3 path not found
//   EMFILE, ENFILE                           4 too many open files
//   EACCES, EPERM, EISDIR, EROFS, ETXTBSY,
//   EBUSY, EAGAIN, EWOULDBLOCK               5 access denied
//                                            * open: also ENXIO, ENODEV (a
//                                              socket or device node), any
//                                              file that is not a regular
//                                              file, and a file still in
//                                              use after the wait: locked,
//                                              leased or open elsewhere
//   EBADF                                    6 invalid handle
//   ENOMEM                                   8 not enough memory
//   EIO                                      31 general failure
//                                            * write and close: 29 write fault
//                                            * read: 30 read fault
//   ENOSPC, EFBIG, EDQUOT                    31 general failure
//                                            * write: not an error; the write
//                                              ends short and its caller
//                                              decides (the user base: 101)
//   anything else                            31 general failure
int DosErrorFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    default: return kGeneralFailure;
  }
}

}  // namespace platform
