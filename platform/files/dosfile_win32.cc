// Files on Windows: opened with CreateFileW and kept as C runtime
// descriptors (DosFile holds one; the handle is the runtime's), read and
// written at positions through the handle, with Windows errors turned into
// DOS codes. An opened file is kept with read access only; a pass takes
// write access for its runs (SetWriteAccess), so that no handle of ours
// with write access is open while nothing is being stored.

#include "platform/files/dosfile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/cp437.h"
#include "platform/files/dospath.h"
#include "platform/files/win32file.h"

namespace platform {

HANDLE FileHandle(const DosFile& file) {
  if (file.fd < 0) return INVALID_HANDLE_VALUE;
  // The runtime keeps the handle as a number.
  return reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      ::_get_osfhandle(file.fd));
}

namespace {

// The descriptors whose handle has write access.
std::vector<int>& WritableFds() {
  static std::vector<int> fds;
  return fds;
}

void NoteWriteAccess(int fd, bool write) {
  std::vector<int>& fds = WritableFds();
  std::erase(fds, fd);
  if (write) fds.push_back(fd);
}

}  // namespace

bool HasWriteAccess(const DosFile& file) {
  return std::find(WritableFds().begin(), WritableFds().end(), file.fd) !=
         WritableFds().end();
}

unsigned long SetWriteAccess(const DosFile& file, bool write) {
  const HANDLE handle = FileHandle(file);
  if (handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  // A handle reopened from the one in hand is of the same file, whatever
  // its name names now.
  const HANDLE reopened =
      ::ReOpenFile(handle, write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                   FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (reopened == INVALID_HANDLE_VALUE) return ::GetLastError();
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(reopened),
                                   _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(reopened);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  // The descriptor takes the new handle; the old one is closed.
  const int moved = ::_dup2(fd, file.fd);
  ::_close(fd);
  if (moved != 0) return ERROR_TOO_MANY_OPEN_FILES;
  NoteWriteAccess(file.fd, write);
  return ERROR_SUCCESS;
}

namespace {

// The failed opening's code, with its reason.
Status OpenFailed(int code, std::string_view reason) {
  return Status(code, std::string(reason));
}

// One try at the whole file: false when another process holds a lock on a
// part of it. The lock taken to find out is given back at once.
bool LockedByAnotherProcess(HANDLE handle) {
  OVERLAPPED at = {};
  if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                   0, MAXDWORD, MAXDWORD, &at)) {
    ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &at);
    return false;
  }
  return ::GetLastError() == ERROR_LOCK_VIOLATION;
}

// The opening, tried again while another process has the file open in a way
// that shuts others out (a board's exclusive opening), for at most the lock
// wait.
HANDLE OpenWaitingOutSharing(const std::wstring& name, DWORD& error) {
  const std::int64_t deadline = MonotonicMs() + kLockWaitMs;
  for (;;) {
    // Others may read and write the file while it is open here, as a board
    // does beside us; nobody may delete or rename it meanwhile.
    const HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION || MonotonicMs() >= deadline) {
      return INVALID_HANDLE_VALUE;
    }
    PauseMs(1);
  }
}

// Whether a name starts with a drive letter the system has no drive for:
// the open then fails as a file or a folder not found, which says less.
bool OnMissingDrive(const std::wstring& name) {
  if (name.size() < 2 || name[1] != L':') return false;
  const wchar_t root[] = {name[0], L':', L'\\', L'\0'};
  return ::GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR;
}

}  // namespace

Status OpenExistingFile(std::string_view path, DosFile& file, OpenWait wait) {
  file.fd = -1;
  const std::wstring name = WideFromCp437(HostPathFromDos(path));
  DWORD error = 0;
  const HANDLE handle = OpenWaitingOutSharing(name, error);
  if (handle == INVALID_HANDLE_VALUE) {
    if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
        OnMissingDrive(name)) {
      error = ERROR_INVALID_DRIVE;
    }
    if (error == ERROR_ACCESS_DENIED) {
      // Say which of the kinds of denial it is.
      const DWORD attributes = ::GetFileAttributesW(name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
          return OpenFailed(kAccessDenied, "is a directory");
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) {
          return OpenFailed(kAccessDenied, "marked read-only");
        }
      }
    }
    return OpenFailed(DosErrorFromWindows(error), WindowsErrorReason(error));
  }
  // A device (CON, NUL, COM1) or a pipe opens too; only a file on a disk is
  // a user base.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return OpenFailed(kAccessDenied, "not a regular file");
  }
  // The system may open a file marked read-only for writing regardless (an
  // administrator under wine, who is root on the host): the mark is looked
  // at before anything can be written.
  BY_HANDLE_FILE_INFORMATION info = {};
  if (::GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::CloseHandle(handle);
    return OpenFailed(kAccessDenied, "marked read-only");
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                   _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return OpenFailed(kTooManyOpenFiles, "too many open files");
  }
  DosFile opened{fd};
  NoteWriteAccess(fd, true);
  // Opened for writing, the file is known to be writable here; it is kept
  // with read access only (the top of this file).
  const DWORD access_error = SetWriteAccess(opened, false);
  if (access_error != ERROR_SUCCESS) {
    NoteWriteAccess(fd, false);
    ::_close(fd);
    return OpenFailed(DosErrorFromWindows(access_error),
                      WindowsErrorReason(access_error));
  }
  // Every opening here shares the file with the others' openings; a board
  // that shuts others out is waited out above. Locks are what is left, and
  // for the user base a board that keeps it open for writing.
  const std::int64_t deadline = MonotonicMs() + kLockWaitMs;
  if (wait != OpenWait::kLeases) {
    while (LockedByAnotherProcess(FileHandle(opened))) {
      if (MonotonicMs() >= deadline) {
        ::_close(fd);
        return OpenFailed(kAccessDenied, "locked by another process");
      }
      PauseMs(1);
    }
  }
  if (wait == OpenWait::kLocksAndWriters) {
    const std::string writers = WaitForWriters(opened, deadline);
    if (!writers.empty()) {
      ::_close(fd);
      return OpenFailed(kAccessDenied, writers);
    }
  }
  file = opened;
  return Ok();
}

namespace {

// One call moves at most this much, well within a DWORD.
constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;

}  // namespace

Status ReadAt(const DosFile& file, std::int64_t offset, void* buffer,
              std::size_t count, std::size_t& done) {
  done = 0;
  const HANDLE handle = FileHandle(file);
  if (handle == INVALID_HANDLE_VALUE) return Status(kInvalidHandle);
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (done < count) {
    OVERLAPPED at = OverlappedAt(offset + static_cast<std::int64_t>(done));
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min(count - done, kMostAtOnce));
    if (!::ReadFile(handle, bytes + done, ask, &n, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return Status(DosErrorFromWindows(error));
    }
    if (n == 0) break;  // end of file
    done += n;
  }
  return Ok();
}

// Windows keeps no file-size limit of a process.
std::int64_t FileSizeLimit() { return -1; }

Status WriteAt(const DosFile& file, std::int64_t offset, const void* buffer,
               std::size_t count, std::size_t& done) {
  done = 0;
  const HANDLE handle = FileHandle(file);
  if (handle == INVALID_HANDLE_VALUE) return Status(kInvalidHandle);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (done < count) {
    OVERLAPPED at = OverlappedAt(offset + static_cast<std::int64_t>(done));
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min(count - done, kMostAtOnce));
    if (!::WriteFile(handle, bytes + done, ask, &n, &at)) {
      const DWORD error = ::GetLastError();
      // Once part of the data is on the file, or the disk is full, the
      // caller sees a short write and reports it in its own terms.
      if (done > 0 || error == ERROR_DISK_FULL ||
          error == ERROR_HANDLE_DISK_FULL) {
        return Ok();
      }
      return Status(DosErrorFromWindows(error));
    }
    if (n == 0) break;  // nothing taken: report the write as short
    done += n;
  }
  return Ok();
}

Status FileSize(const DosFile& file, std::int64_t& size) {
  size = 0;
  const HANDLE handle = FileHandle(file);
  if (handle == INVALID_HANDLE_VALUE) return Status(kInvalidHandle);
  LARGE_INTEGER length = {};
  if (!::GetFileSizeEx(handle, &length)) {
    return Status(DosErrorFromWindows(::GetLastError()));
  }
  size = length.QuadPart;
  return Ok();
}

Status CloseFile(DosFile& file) {
  const int fd = file.fd;
  file.fd = -1;
  if (fd < 0) return Status(kInvalidHandle);
  NoteWriteAccess(fd, false);
  return ::_close(fd) == 0 ? Ok() : Status(DosErrorFromErrno(errno));
}

}  // namespace platform
