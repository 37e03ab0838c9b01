// Files of the program's own on Windows: made with CreateFileW(CREATE_NEW)
// and kept as C runtime descriptors, as dosfile_win32.cc keeps the base,
// written at positions through the handle.

#include "platform/files/newfile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "platform/files/win32file.h"

namespace platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The DOS code and reason for a Windows error. Both full-disk errors are mapped here, so that no
// room gives the same code as on POSIX; the others go through the common table.
Status WindowsStatus(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Status(kDiskWriteError, WindowsErrorReason(error));
    default:
      return Status(DosErrorFromWindows(error), WindowsErrorReason(error));
  }
}

// The descriptor for a handle just made; the handle is closed on failure.
Status TakeHandle(HANDLE handle, int flags, DosFile& file) {
  // On success the descriptor owns the handle: closing the descriptor closes both, and the handle
  // must not be closed by itself. On failure the handle is still the caller's.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    ::CloseHandle(handle);
    return Status(kTooManyOpenFiles, "too many open files");
  }
  file.fd = fd;
  return Ok();
}

}  // namespace

std::string PathInFolder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // Nothing is put after a colon: "C:" and "x" give "C:x", in the drive's current directory, where
  // "C:\x" would be in its root. An empty folder gives the bare name.
  if (!path.empty() && !IsSeparator(path.back()) && path.back() != ':') {
    path += '\\';
  }
  path += name;
  return path;
}

std::string FullPath(std::string_view host_path) {
  const std::wstring wide = WideFromCp437(host_path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(
        wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // On failure the path is handed back as it came, so the caller gets a name to use or report in
    // any case.
    if (n == 0) return std::string(host_path);
    // Too small: n is the size needed, its end included.
    if (n >= full.size()) {
      full.resize(n);
      continue;
    }
    // When it fits, n leaves the end out. A path of 260 characters does not fit the first buffer:
    // n is 261, the buffer grows to that, and the second call returns 260.
    full.resize(n);
    return Cp437FromWide(full);
  }
}

namespace {

// Gives the file open on `handle` the name `path`, never over a file that
// is there.
DWORD RenameWithoutReplacing(HANDLE handle, const std::string& path) {
  // With no root directory given, the new name has to be a full path.
  const std::wstring wide = WideFromCp437(FullPath(path));
  // The structure already has room for one character, so the buffer holds the name and a zero
  // after it; the vector starts out all zero.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) +
                                    wide.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  // Counted in bytes without the end: "C:\a" is 4 characters, so 8.
  rename->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
  std::copy(wide.begin(), wide.end(), rename->FileName);
  if (::SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                   static_cast<DWORD>(buffer.size()))) {
    return ERROR_SUCCESS;
  }
  return ::GetLastError();
}

}  // namespace

Status CreateNewFile(std::string_view folder, std::string_view name,
                     std::string_view first, DosFile& file, std::string& path) {
  // Set first, so that a failure before the descriptor is made leaves the file closed. The path is
  // filled in even when the call fails.
  file.fd = -1;
  path = PathInFolder(folder, name);
  const std::string part = path + std::string(kPartEnding);
  // CREATE_NEW: a name that is taken is never opened. Others may read the
  // file while it is written, none may write it; DELETE, to rename it.
  const HANDLE handle =
      ::CreateFileW(WideFromCp437(part).c_str(), GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      return Status(kFileExists, "the name is taken");
    }
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) {
      return Status(kPathNotFound, "no such directory");
    }
    return WindowsStatus(error);
  }
  Status taken = TakeHandle(handle, _O_WRONLY | _O_BINARY, file);
  if (!taken.ok()) {
    ::DeleteFileW(WideFromCp437(part).c_str());
    return taken;
  }
  Status written = WriteNewFileAt(file, 0, first);
  if (written.ok()) written = SyncNewFile(file);
  if (written.ok()) {
    // The file's own name is tested only here: if it is taken, the bytes have already been written
    // and flushed under the ".part" name, which is then removed. The rename goes through the open
    // handle, so the descriptor stays good for later writes.
    const DWORD renamed = RenameWithoutReplacing(FileHandle(file), path);
    if (renamed == ERROR_ALREADY_EXISTS || renamed == ERROR_FILE_EXISTS) {
      written = Status(kFileExists, "the name is taken");
    } else if (renamed != ERROR_SUCCESS) {
      written = WindowsStatus(renamed);
    }
  }
  if (!written.ok()) RemoveNewFile(file, part);
  return written;
}

Status WriteNewFileAt(const DosFile& file, std::int64_t offset,
                      std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The position travels with each call, so writes do not depend on where the last one ended.
    // The handle was not opened for overlapped work, so the call returns when the write is done.
    OVERLAPPED at = OverlappedAt(offset + static_cast<std::int64_t>(done));
    // A call takes a 32-bit count, so the bytes go in parts of at most 1 GiB: 2.5 GiB is written
    // as 1, 1 and 0.5. The cast cannot cut the count short.
    const DWORD part = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(FileHandle(file), bytes.data() + done, part, &written,
                     &at)) {
      return WindowsStatus(::GetLastError());
    }
    // Without this a write that takes nothing would repeat forever.
    if (written == 0) return WindowsStatus(ERROR_DISK_FULL);
    done += written;
  }
  return Ok();
}

Status SyncNewFile(const DosFile& file) {
  // The flush needs a handle with write access, which CreateNewFile asks for.
  if (::FlushFileBuffers(FileHandle(file))) return Ok();
  return WindowsStatus(::GetLastError());
}

void RemoveNewFile(DosFile& file, const std::string& path) {
  // Closed before the deletion, as an open file can keep its name until its last handle is closed.
  if (file.IsOpen()) (void)CloseFile(file);
  ::DeleteFileW(WideFromCp437(path).c_str());
}

Status ReadWholeFile(std::string_view host_path, std::string& bytes) {
  bytes.clear();
  const HANDLE handle =
      ::CreateFileW(WideFromCp437(host_path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder opens only with backup semantics: as a file it is refused.
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD attributes =
          ::GetFileAttributesW(WideFromCp437(host_path).c_str());
      // The failure value has every bit set, so it would pass the directory test if it were not
      // ruled out first.
      if (attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Status(kAccessDenied, "is a directory");
      }
    }
    return WindowsStatus(error);
  }
  // Pipes and character devices such as the console open like files but have no size to read up
  // to.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return Status(kAccessDenied, "not a regular file");
  }
  LARGE_INTEGER size = {};
  if (!::GetFileSizeEx(handle, &size)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    return WindowsStatus(error);
  }
  // Matters in a 32-bit build, where the limit is 2147483647 bytes; a 64-bit size_t is never
  // exceeded.
  if (static_cast<std::uint64_t>(size.QuadPart) >
      std::numeric_limits<std::size_t>::max() / 2) {
    ::CloseHandle(handle);
    return Status(kNotEnoughMemory, "too large to read");
  }
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED at = OverlappedAt(static_cast<std::int64_t>(done));
    const DWORD part = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD read = 0;
    if (!::ReadFile(handle, bytes.data() + done, part, &read, &at)) {
      const DWORD error = ::GetLastError();
      // With a position given, a read at the end may fail with this error instead of returning 0
      // bytes; both mean the file has shrunk. If 100 bytes were expected and 60 are left, the
      // second read stops here and the result is cut to 60.
      if (error == ERROR_HANDLE_EOF) break;
      ::CloseHandle(handle);
      // A caller never gets part of a file along with an error.
      bytes.clear();
      return Status(kReadFault, WindowsErrorReason(error));
    }
    if (read == 0) break;
    done += read;
  }
  ::CloseHandle(handle);
  bytes.resize(done);
  return Ok();
}

std::vector<std::string> FilesNamed(std::string_view name) {
  const std::string pattern(name);
  // A name without wildcards is returned without looking at the disk.
  if (pattern.find_first_of("*?") == std::string::npos) return {pattern};
  const std::size_t cut = pattern.find_last_of("\\/:");
  // The search gives bare names, so the folder is put back in front, its separator kept:
  // "C:\a\*.BBS" gives "C:\a\", and "C:*.BBS" gives "C:".
  const std::string folder =
      cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
  std::vector<std::string> found;
  WIN32_FIND_DATAW entry = {};
  const HANDLE search =
      ::FindFirstFileW(WideFromCp437(pattern).c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        found.push_back(folder + Cp437FromWide(entry.cFileName));
      }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
  }
  // Also reached when the search itself failed, so the result is never empty.
  if (found.empty()) return {pattern};
  // The search returns names in the file system's order, which need not be sorted.
  std::sort(found.begin(), found.end());
  return found;
}

std::int64_t WallClockNs() {
  FILETIME now = {};
  ::GetSystemTimePreciseAsFileTime(&now);
  // The time comes as two 32-bit halves, joined before any arithmetic.
  const std::uint64_t ticks =
      (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  // Ticks of 100 ns since 1601-01-01; 1970 is this many ticks later.
  constexpr std::uint64_t k1970 = 116444736000000000ULL;
  // One tick after the start of 1970 gives 100. For an earlier time the unsigned difference wraps,
  // and the cast makes it negative.
  return static_cast<std::int64_t>(ticks - k1970) * 100;
}

CivilTime LocalTime(std::int64_t seconds_since_1970) {
  const auto seconds = static_cast<std::time_t>(seconds_since_1970);
  std::tm local{};
  // A time that cannot be converted gives the defaults of CivilTime, 1970-01-01 00:00:00.
  if (::localtime_s(&local, &seconds) != 0) return {};
  // The C library counts years from 1900 and months from 0: 99 and 11 become 1999 and 12.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace platform
