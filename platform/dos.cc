#include "platform/dos.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/console.h"
#include "platform/dospath.h"
#include "platform/errorline.h"
#include "platform/sharedfile.h"

namespace platform {

namespace {

std::vector<ShortString> parameters;

bool IsSeparator(unsigned char c) { return c <= 32; }

// True when the directory part of the path names an existing directory; a
// path without a slash lives in the current directory.
bool DirectoryPartExists(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// True when another process holds an fcntl, lockf or flock lock anywhere in
// the file. DOS emulators on this system map the sharing modes of their
// programs to such locks, so a file opened exclusively by the board software
// running under one shows up here.
bool LockedByAnotherProcess(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  // A file system that cannot answer (no lock manager) cannot hold our
  // opening back either; the passes take their own locks.
  if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
    return true;
  }
  // flock locks are a kind of their own that F_GETLK never reports: an
  // exclusive one is tried for and, when had, given back at once.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd, LOCK_UN);
  return false;
}

// True when another process keeps a lock on the file for the bounded wait
// of the lock protocol (sharedfile.h): a lock held only for a moment, as a
// board or another pass of ours holds one while it rewrites a few records,
// is waited out.
bool StaysLocked(int fd) {
  const auto now_ms = [] {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
  };
  const std::int64_t deadline = now_ms() + kLockWaitMs;
  while (LockedByAnotherProcess(fd)) {
    if (now_ms() >= deadline) return true;
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace

void SetCommandLine(int argc, char** argv) {
  // The program as it was run is the name its error line goes by.
  if (argc > 0 && argv[0] != nullptr) {
    const std::string_view run_as = argv[0];
    SetProgramName(run_as.substr(run_as.rfind('/') + 1));
  }
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  parameters.clear();
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && IsSeparator(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !IsSeparator(line[pos])) ++pos;
    if (pos > start) {
      parameters.push_back(
          MakeShortString(std::string_view(line).substr(start, pos - start)));
    }
  }
}

int ParamCount() { return static_cast<int>(parameters.size()); }

ShortString ParamStr(int index) {
  if (index < 1 || index > ParamCount()) return {};
  return parameters[index - 1];
}

void StartProgram(int argc, char** argv) {
  // A standard descriptor that was closed would be handed to the next file
  // or pipe opened, and the key read or the screen would then use that
  // instead. Each closed one is pointed at /dev/null: no input (a key wait
  // ends as at the end of input) and no output.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) ::close(opened);
    }
  }
  SetCommandLine(argc, argv);
  // The character set is settled before anything is shown or opened: a name
  // the console cannot send in is an error of the set-up, not of the run.
  std::string unknown;
  const auto charset = CharsetFromEnvironment(unknown);
  if (!charset) {
    // Nothing is on the screen: the line goes to standard error wherever
    // it is, the terminal included.
    std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    program = program.substr(program.rfind('/') + 1);
    std::string line = ErrorLine(
        program,
        {{"NAMESMITH_CHARSET=" + unknown,
          "not a character set known here (UTF-8, ASCII, ISO-8859-1, "
          "ISO-8859-2, ISO-8859-5, ISO-8859-15, CP1250, CP1251, CP1252, "
          "KOI8-R, KOI8-U, CP437, CP850, CP866)"}},
        kBadCharset);
    line += '\n';
    [[maybe_unused]] const auto written =
        ::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(kBadCharset);
  }
  ConsoleStart(**charset);
}

void PrintLineAndEnd(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      const int error = n < 0 ? errno : EIO;
      const int code = DosErrorFromErrno(error);
      NoteOutputFailure(code, error);
      TellWhy(code);
      ::_exit(code);
    }
  }
  ::_exit(0);
}

// errno to DOS error code. The file operations refine a few entries where
// they know better (marked *):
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
//                                              file, and a file another
//                                              process holds a lock on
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
    case 0:
      return 0;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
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
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kNotEnoughMemory;
    default:
      return kGeneralFailure;
  }
}

namespace {

// The failed opening's code, with its reason kept for the error line.
int OpenFailed(std::string_view path, int code, std::string_view reason) {
  NoteOpen(path, code, reason);
  return code;
}

}  // namespace

int OpenExistingFile(std::string_view path, DosFile& file,
                     bool refuse_locked) {
  file.fd = -1;
  // The name is a DOS name; it is opened as this system spells it. Host
  // paths pass through the mapping unchanged.
  const std::string name = HostPathFromDos(path);
  int fd;
  do {
    // O_NONBLOCK keeps a FIFO or a device from holding the open back; it is
    // cleared again below once the file is known to be a regular file.
    fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      return DirectoryPartExists(name)
                 ? OpenFailed(path, kFileNotFound, "no such file")
                 : OpenFailed(path, kPathNotFound, "no such directory");
    }
    if (error == ENXIO || error == ENODEV) {
      return OpenFailed(path, kAccessDenied, "not a regular file");
    }
    return OpenFailed(path, DosErrorFromErrno(error), ErrnoReason(error));
  }

  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return OpenFailed(path, DosErrorFromErrno(error), ErrnoReason(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return OpenFailed(path, kAccessDenied, "not a regular file");
  }
  // A file whose owner may not write it is marked read-only, the way the
  // DOS attribute is kept on this system; it is refused for every user,
  // root included, who could otherwise write it regardless.
  if ((info.st_mode & S_IWUSR) == 0) {
    ::close(fd);
    return OpenFailed(path, kAccessDenied, "marked read-only");
  }
  if (refuse_locked && StaysLocked(fd)) {
    ::close(fd);
    return OpenFailed(path, kAccessDenied, "locked by another process");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.fd = fd;
  NoteOpen(path, 0, {});
  return 0;
}

int ReadAt(const DosFile& file, std::int64_t offset, void* buffer,
           std::size_t count, std::size_t& done) {
  done = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (done < count) {
    const ssize_t n = ::pread(file.fd, bytes + done, count - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EIO ? kReadFault : DosErrorFromErrno(errno);
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::int64_t FileSizeLimit() {
  static const std::int64_t limit = [] {
    rlimit rl {};
    if (::getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) {
      return std::int64_t{-1};
    }
    return static_cast<std::int64_t>(rl.rlim_cur);
  }();
  return limit;
}

int WriteAt(const DosFile& file, std::int64_t offset, const void* buffer,
           std::size_t count, std::size_t& done) {
  done = 0;
  // A write that would cross the file-size limit would put only its first
  // part on the file (the rest fails with EFBIG): it is refused whole and
  // reported as short, so that no record is left half written.
  const std::int64_t limit = FileSizeLimit();
  if (limit >= 0 && offset + static_cast<std::int64_t>(count) > limit) return 0;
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
        return 0;
      }
      return error == EIO ? kWriteFault : DosErrorFromErrno(error);
    }
    if (n == 0) break;  // nothing taken: report the write as short
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int FileSize(const DosFile& file, std::int64_t& size) {
  // Reads and writes name their positions, so the descriptor's own offset
  // is free to ask for the size: a seek to the end is the cheapest question
  // the system answers (fstat goes through a path lookup in current C
  // libraries), and a pass asks it once a record.
  const off_t end = ::lseek(file.fd, 0, SEEK_END);
  if (end < 0) {
    size = 0;
    return DosErrorFromErrno(errno);
  }
  size = static_cast<std::int64_t>(end);
  return 0;
}

int CloseFile(DosFile& file) {
  const int fd = file.fd;
  file.fd = -1;
  // close() is not retried on EINTR: the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) {
    return errno == EIO ? kWriteFault : DosErrorFromErrno(errno);
  }
  return 0;
}

std::string RuntimeErrorLine(int code, std::string_view place) {
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03d", code & 255);
  std::string line = "Runtime error ";
  line += digits;
  line += " at ";
  line += place;
  line += '.';
  return line;
}

namespace {
constexpr int kMaxHaltSteps = 8;
void (*halt_steps[kMaxHaltSteps])() = {};
int halt_step_count = 0;
}  // namespace

void AtHalt(void (*step)()) {
  for (int i = 0; i < halt_step_count; ++i) {
    if (halt_steps[i] == step) return;
  }
  if (halt_step_count < kMaxHaltSteps) halt_steps[halt_step_count++] = step;
}

void Halt(int code) {
  // Halt reached again from within a step or the console's shutdown ends at
  // once.
  static bool halting = false;
  if (!halting) {
    halting = true;
    for (int i = halt_step_count - 1; i >= 0; --i) halt_steps[i]();
    // A normal end whose last output could not be written is a failure;
    // any other code already tells of one and is kept.
    if (code == kNormalEnd && ConsoleFinalOutputError() != 0) {
      code = ConsoleFinalOutputError();
    }
    if (code != kNormalEnd) TellWhy(code);
  }
  ::_exit(code & 255);
}

void RunError(int code, std::string_view place) {
  // A runtime error met while the report itself is written (by the console,
  // or during its shutdown) only ends the program.
  static bool reporting = false;
  if (reporting) Halt(code);
  reporting = true;
  WriteLineApart(RuntimeErrorLine(code, place));
  Halt(code);
}

}  // namespace platform
