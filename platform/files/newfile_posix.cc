#include "platform/files/newfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/process/errorline.h"

namespace platform {
namespace {

Status Noted(int code, int error) { return Status(code, ErrnoReason(error)); }

// A failed write or flush of a file of our own: no room, the disk's fault,
// or what the system's error maps to.
Status WriteFailure(int error) {
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
    return Noted(kDiskWriteError, error);
  }
  if (error == EIO) return Noted(kWriteFault, error);
  return Noted(DosErrorFromErrno(error), error);
}

// True when the folder the path's last name is in is there.
bool FolderThere(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A failed opening of a path: a missing or wrong folder along it is 3, a
// missing file at its end 2.
Status OpenFailure(int error, const std::string& path, bool creating) {
  if (error == ENOENT && !creating && FolderThere(path)) {
    return Status(kFileNotFound, "no such file");
  }
  if (error == ENOENT || error == ENOTDIR) {
    return Status(kPathNotFound,
                  error == ENOENT ? "no such directory" : "not a directory");
  }
  if (error == ENOSPC || error == EDQUOT) return Noted(kDiskWriteError, error);
  return Noted(DosErrorFromErrno(error), error);
}

}  // namespace

std::string PathInFolder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string FullPath(std::string_view host_path) {
  if (!host_path.empty() && host_path.front() == '/') {
    return std::string(host_path);
  }
  char directory[4096];
  if (::getcwd(directory, sizeof directory) == nullptr) {
    return std::string(host_path);
  }
  return PathInFolder(directory, host_path);
}

Status CreateNewFile(std::string_view folder, std::string_view name,
                     std::string_view first, DosFile& file, std::string& path) {
  file.fd = -1;
  path = PathInFolder(folder, name);
  const std::string part = path + std::string(kPartEnding);
  int fd;
  for (;;) {
    // O_EXCL: a name that is taken, a link included, is never opened.
    fd =
        ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
               S_IRUSR | S_IWUSR);
    if (fd >= 0) break;
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EEXIST) return Status(kFileExists, "the name is taken");
    return OpenFailure(error, part, true);
  }
  file.fd = fd;
  Status written = WriteNewFileAt(file, 0, first);
  if (written.ok()) written = SyncNewFile(file);
  if (written.ok()) {
    // The name is given without replacing a file: a rename that refuses
    // to, or where the file system cannot, a second link.
    int named = ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, path.c_str(),
                            RENAME_NOREPLACE);
    if (named != 0 && (errno == EINVAL || errno == ENOSYS)) {
      named = ::link(part.c_str(), path.c_str());
      if (named == 0) ::unlink(part.c_str());
    }
    if (named != 0) {
      const int error = errno;
      written = error == EEXIST ? Status(kFileExists, "the name is taken")
                                : OpenFailure(error, path, true);
    }
  }
  if (!written.ok()) {
    RemoveNewFile(file, part);
    return written;
  }
  // The folder's new entry goes to the disk too, so that a power cut does
  // not lose the file whose bytes were flushed.
  const std::string at = folder.empty() ? "." : std::string(folder);
  const int directory = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
  if (directory >= 0) {
    (void)::fsync(directory);
    ::close(directory);
  }
  return Ok();
}

Status WriteNewFileAt(const DosFile& file, std::int64_t offset,
                      std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(file.fd, bytes.data() + done, bytes.size() - done,
                 static_cast<off_t>(offset + done));
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return WriteFailure(error);
    }
    // Nothing taken and no error: the disk took no more.
    if (n == 0) return WriteFailure(ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  return Ok();
}

Status SyncNewFile(const DosFile& file) {
  for (;;) {
    if (::fdatasync(file.fd) == 0) return Ok();
    const int error = errno;
    if (error == EINTR) continue;
    // A file the system cannot flush has nothing waiting to be.
    if (error == EINVAL) return Ok();
    return WriteFailure(error);
  }
}

void RemoveNewFile(DosFile& file, const std::string& path) {
  if (file.IsOpen()) (void)CloseFile(file);
  ::unlink(path.c_str());
}

Status ReadWholeFile(std::string_view host_path, std::string& bytes) {
  bytes.clear();
  const std::string path(host_path);
  int fd;
  for (;;) {
    // O_NONBLOCK: a FIFO or a device does not hold the opening back.
    fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    return OpenFailure(errno, path, false);
  }
  const DosFile file{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return Noted(DosErrorFromErrno(error), error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Status(kAccessDenied, S_ISDIR(info.st_mode) ? "is a directory"
                                                       : "not a regular file");
  }
  if (static_cast<std::uint64_t>(info.st_size) >
      std::numeric_limits<std::size_t>::max() / 2) {
    ::close(fd);
    return Status(kNotEnoughMemory, "too large to read");
  }
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  Status read = ReadAt(file, 0, bytes.data(), bytes.size(), done);
  ::close(fd);
  if (!read.ok()) {
    bytes.clear();
    return read;
  }
  // A file that shrank while it was read is what it is now.
  bytes.resize(done);
  return Ok();
}

std::vector<std::string> FilesNamed(std::string_view name) {
  return {std::string(name)};
}

std::int64_t WallClockNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

CivilTime LocalTime(std::int64_t seconds_since_1970) {
  const auto seconds = static_cast<time_t>(seconds_since_1970);
  tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace platform
