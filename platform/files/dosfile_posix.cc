#include "platform/files/dosfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/files/dospath.h"
#include "platform/files/locks_posix.h"
#include "platform/files/openers.h"
#include "platform/process/errorline.h"

namespace platform {

// Every position into a file goes to the system as an off_t; it must hold
// any std::int64_t offset the callers pass.
static_assert(sizeof(off_t) == sizeof(std::int64_t),
              "file offsets must be 64-bit (_FILE_OFFSET_BITS=64)");

namespace {

// True when the directory part of the path names an existing directory; a
// path without a slash lives in the current directory.
bool DirectoryPartExists(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The reason the file is still in use as `wait` asks, or empty when it is
// free: a lock first, then another process that has it open for writing.
std::string InUse(const DosFile& file, OpenWait wait) {
  if (wait == OpenWait::kLeases) return {};
  if (LockedByAnotherProcess(file.fd)) return "locked by another process";
  if (wait != OpenWait::kLocksAndWriters) return {};
  // Nobody else has the file open, as the system says: no need to look.
  if (OpenElsewhere(file.fd) == 0) return {};
  std::vector<Opener> writers;
  for (Opener& opener : OtherOpeners(file.fd)) {
    if (opener.writes && !opener.ours) writers.push_back(std::move(opener));
  }
  return writers.empty() ? std::string() : OpenerReason(writers);
}

// The reason the file stays in use for the bounded wait of the lock
// protocol (sharedfile.h), or empty: a lock held only for a moment, as a
// board or another pass of ours holds one while it rewrites a few records,
// is waited out, and so is a board that opens the file for a moment.
std::string StaysInUse(const DosFile& file, OpenWait wait,
                       std::int64_t deadline) {
  for (;;) {
    std::string reason = InUse(file, wait);
    if (reason.empty() || MonotonicMs() >= deadline) return reason;
    // A look for other openers reads all of /proc: an opener is looked for
    // less often than a lock.
    PauseMs(reason == "locked by another process" ? 1 : kOpenerPollMs);
  }
}

}  // namespace

namespace {

// The failed opening's code, with its reason.
Status OpenFailed(int code, std::string_view reason) {
  return Status(code, std::string(reason));
}

}  // namespace

Status OpenExistingFile(std::string_view path, DosFile& file, OpenWait wait) {
  file.fd = -1;
  // The name is a DOS name; it is opened as this system spells it. Host
  // paths pass through the mapping unchanged.
  const std::string name = HostPathFromDos(path);
  const std::int64_t deadline = MonotonicMs() + kLockWaitMs;
  int fd;
  for (;;) {
    // O_NONBLOCK keeps a FIFO or a device from holding the open back; it is
    // cleared again below once the file is known to be a regular file. It
    // also makes a lease another process holds on the file refuse the open
    // at once (the holder is asked to give it back meanwhile): that is
    // waited out like a lock.
    fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK && errno != EAGAIN) break;
    if (MonotonicMs() >= deadline) {
      return OpenFailed(kAccessDenied, "locked by another process");
    }
    PauseMs(1);
  }
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      return DirectoryPartExists(name)
                 ? OpenFailed(kFileNotFound, "no such file")
                 : OpenFailed(kPathNotFound, "no such directory");
    }
    if (error == ENXIO || error == ENODEV) {
      return OpenFailed(kAccessDenied, "not a regular file");
    }
    return OpenFailed(DosErrorFromErrno(error), ErrnoReason(error));
  }

  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return OpenFailed(DosErrorFromErrno(error), ErrnoReason(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return OpenFailed(kAccessDenied, "not a regular file");
  }
  // A file whose owner may not write it is marked read-only, the way the
  // DOS attribute is kept on this system; it is refused for every user,
  // root included, who could otherwise write it regardless.
  if ((info.st_mode & S_IWUSR) == 0) {
    ::close(fd);
    return OpenFailed(kAccessDenied, "marked read-only");
  }
  const std::string in_use = StaysInUse(DosFile{fd}, wait, deadline);
  if (!in_use.empty()) {
    ::close(fd);
    return OpenFailed(kAccessDenied, in_use);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.fd = fd;
  return Ok();
}

Status ReadAt(const DosFile& file, std::int64_t offset, void* buffer,
              std::size_t count, std::size_t& done) {
  done = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (done < count) {
    const ssize_t n = ::pread(file.fd, bytes + done, count - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status(errno == EIO ? kReadFault : DosErrorFromErrno(errno));
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return Ok();
}

std::int64_t FileSizeLimit() {
  static const std::int64_t limit = [] {
    rlimit rl{};
    if (::getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) {
      return std::int64_t{-1};
    }
    return static_cast<std::int64_t>(rl.rlim_cur);
  }();
  return limit;
}

Status WriteAt(const DosFile& file, std::int64_t offset, const void* buffer,
               std::size_t count, std::size_t& done) {
  done = 0;
  // A write that would cross the file-size limit would put only its first
  // part on the file (the rest fails with EFBIG): it is refused whole and
  // reported as short, so that no record is left half written.
  const std::int64_t limit = FileSizeLimit();
  if (limit >= 0 && offset + static_cast<std::int64_t>(count) > limit) {
    return Ok();
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (done < count) {
    const ssize_t n = ::pwrite(file.fd, bytes + done, count - done,
                               static_cast<off_t>(offset + done));
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      // Once part of the data is on the file, or the disk is full, the
      // caller sees a short write and reports it in its own terms.
      if (done > 0 || error == ENOSPC || error == EFBIG || error == EDQUOT) {
        return Ok();
      }
      return Status(error == EIO ? kWriteFault : DosErrorFromErrno(error));
    }
    if (n == 0) break;  // nothing taken: report the write as short
    done += static_cast<std::size_t>(n);
  }
  return Ok();
}

Status FileSize(const DosFile& file, std::int64_t& size) {
  // Reads and writes name their positions, so the descriptor's own offset
  // is free to ask for the size: a seek to the end is the cheapest question
  // the system answers (fstat goes through a path lookup in current C
  // libraries), and a pass asks it once a record.
  const off_t end = ::lseek(file.fd, 0, SEEK_END);
  if (end < 0) {
    size = 0;
    return Status(DosErrorFromErrno(errno));
  }
  size = static_cast<std::int64_t>(end);
  return Ok();
}

Status CloseFile(DosFile& file) {
  const int fd = file.fd;
  file.fd = -1;
  // close() is not retried on EINTR: the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) {
    return Status(errno == EIO ? kWriteFault : DosErrorFromErrno(errno));
  }
  return Ok();
}

}  // namespace platform
