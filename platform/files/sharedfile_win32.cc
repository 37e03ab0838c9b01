// The lock protocol and the window on Windows. A byte-range lock of
// LockFileEx is the one kind of lock there is (under wine it is a host fcntl
// lock, which the Linux build's locks and a DOS emulator's conflict with),
// so the range lock alone stands for the range lock and the whole-file
// flock of the POSIX build. Windows locks are mandatory: while the range is
// held, another process's reads and writes of it fail.
//
// The window is a view of a mapping of the file. A mapping made with size 0
// covers the file as it is and never lengthens it, and Windows refuses to
// cut a file while a view of it is mapped (SetEndOfFile fails with
// ERROR_USER_MAPPED_FILE): a store can never land past the end, and no
// store faults the way a cut file's page does on POSIX. (Under wine a Linux
// process can still cut the file; a store into a page past the new end then
// faults and ends the program.) Nor does a file on Windows have holes that a
// store would have to allocate, unless it was made sparse on purpose. A view
// that cannot be had falls back to positioned reads and writes, each store
// after a look at the file's size.

#include "platform/files/sharedfile.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/files/dospath.h"
#include "platform/files/win32file.h"

namespace platform {
namespace {

DWORD Low(std::int64_t n) {
  return static_cast<DWORD>(static_cast<std::uint64_t>(n));
}
DWORD High(std::int64_t n) {
  return static_cast<DWORD>(static_cast<std::uint64_t>(n) >> 32);
}

std::size_t Granularity() {
  static const std::size_t granularity = [] {
    SYSTEM_INFO info = {};
    ::GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwAllocationGranularity);
  }();
  return granularity;
}

Status WindowsFailure(unsigned long error) {
  return Status(DosErrorFromWindows(error), WindowsErrorReason(error));
}

}  // namespace

Status LockForRewrite(const DosFile& file, std::int64_t start,
                      std::int64_t length) {
  const HANDLE handle = FileHandle(file);
  if (handle == INVALID_HANDLE_VALUE) return Status(kInvalidHandle);
  const std::int64_t deadline = MonotonicMs() + kLockWaitMs;
  for (;;) {
    OVERLAPPED at = OverlappedAt(start);
    if (::LockFileEx(handle,
                     LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                     Low(length), High(length), &at)) {
      return Ok();
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      return WindowsFailure(error);
    }
    if (MonotonicMs() >= deadline) {
      return Status(kAccessDenied, "locked by another process");
    }
    PauseMs(1);
  }
}

void UnlockForRewrite(const DosFile& file, std::int64_t start,
                      std::int64_t length) {
  OVERLAPPED at = OverlappedAt(start);
  ::UnlockFileEx(FileHandle(file), 0, Low(length), High(length), &at);
}

// On Windows the board's folder cannot be renamed while the file in it is
// open here, so the name is kept as given.
Status TakeIdentity(const DosFile& file, std::string_view name,
                    FileIdentity& identity) {
  identity = FileIdentity{};
  identity.name = name;
  identity.host = HostPathFromDos(name);
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!::GetFileInformationByHandle(FileHandle(file), &info)) {
    return WindowsFailure(::GetLastError());
  }
  identity.volume = info.dwVolumeSerialNumber;
  identity.index =
      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return Ok();
}

// The file is open here without FILE_SHARE_DELETE, so on Windows no other
// process can rename or delete it during the pass; under wine a Linux
// process can, and this sees it.
Status CheckStillNamed(FileIdentity& identity) {
  const HANDLE named = ::CreateFileW(
      WideFromCp437(identity.host).c_str(), 0,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return Status(kSharingViolation,
                    "removed by another process during the pass");
    }
    return WindowsFailure(error);
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool known = ::GetFileInformationByHandle(named, &info);
  ::CloseHandle(named);
  const std::uint64_t index =
      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  if (known && (info.dwVolumeSerialNumber != identity.volume ||
                index != identity.index)) {
    return Status(kSharingViolation,
                  "replaced by another process during the pass");
  }
  return Ok();
}

Status FlushToDisk(const DosFile& file) {
  // The flush needs write access, which the pass keeps only for its runs
  // (lease_win32.cc); an opening that shuts writers out is waited out as
  // a run waits for it.
  const std::int64_t deadline = MonotonicMs() + kLockWaitMs;
  DWORD error = ERROR_SUCCESS;
  while ((error = SetWriteAccess(file, true)) == ERROR_SHARING_VIOLATION &&
         MonotonicMs() < deadline) {
    PauseMs(1);
  }
  if (error != ERROR_SUCCESS) {
    return Status(DosErrorFromWindows(error),
                  "the records could not be written to the disk: " +
                      WindowsErrorReason(error));
  }
  const bool flushed = ::FlushFileBuffers(FileHandle(file));
  error = flushed ? ERROR_SUCCESS : ::GetLastError();
  static_cast<void>(SetWriteAccess(file, false));
  if (flushed) return Ok();
  const bool full = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
  return Status(full ? kDiskWriteError : kWriteFault,
                "the records could not be written to the disk: " +
                    WindowsErrorReason(error));
}

// The system refuses to cut a file while a view of it is mapped: a store
// never meets a page cut away, and there is no bus error to take.
void TakeWindowFaults() {}

Status OpenWindow(const DosFile& file, std::int64_t start, std::size_t length,
                  FileWindow& window) {
  window = FileWindow{};
  window.fd = file.fd;
  window.start = start;
  window.length = length;
  if (length == 0) return Ok();
  const HANDLE handle = FileHandle(file);
  // Size 0: the mapping covers the file as it is now, and never grows it.
  const HANDLE mapping =
      ::CreateFileMappingW(handle, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (mapping == nullptr) return Ok();  // positioned reads and writes
  window.map_lead = static_cast<std::size_t>(start % Granularity());
  window.map_length = window.map_lead + length;
  const std::int64_t view_start = start - window.map_lead;
  void* view =
      ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, High(view_start),
                      Low(view_start), window.map_length);
  // The view keeps the mapping for as long as it lives.
  ::CloseHandle(mapping);
  if (view == nullptr) {
    window.map_length = 0;
    window.map_lead = 0;
    return Ok();
  }
  window.map = static_cast<unsigned char*>(view);
  return Ok();
}

// A file on Windows has no holes for a store to fill unless it was made
// sparse on purpose, and a view's pages come in as they are touched.
Status PrepareStores(FileWindow&, std::span<const Extent>) { return Ok(); }

Status FetchAt(FileWindow& window, std::int64_t at, void* bytes,
               std::size_t count) {
  if (window.map == nullptr) {
    std::size_t done = 0;
    Status read = ReadAt(DosFile{window.fd}, at, bytes, count, done);
    if (!read.ok()) return read;
    return done < count ? Status(kDiskWriteError) : Ok();
  }
  std::memcpy(bytes,
              window.map + window.map_lead +
                  static_cast<std::size_t>(at - window.start),
              count);
  return Ok();
}

Status StoreChanged(FileWindow& window, std::int64_t at,
                    const unsigned char* before, const unsigned char* after,
                    std::span<const Span> spans, int& left) {
  left = 0;
  if (window.map == nullptr) {
    // A write past the end would lengthen a file cut since the window
    // opened: the size is asked first, and such a store goes nowhere.
    std::int64_t size = 0;
    Status sized = FileSize(DosFile{window.fd}, size);
    if (!sized.ok()) return sized;
    for (const Span& span : spans) {
      std::size_t first = 0;
      std::size_t end = span.length;
      const unsigned char* was = before + span.offset;
      const unsigned char* now = after + span.offset;
      while (first < end && was[first] == now[first]) ++first;
      while (end > first && was[end - 1] == now[end - 1]) --end;
      if (first == end) continue;
      const std::int64_t span_at = at + static_cast<std::int64_t>(span.offset);
      if (span_at + static_cast<std::int64_t>(span.length) > size) {
        return Status(kDiskWriteError);
      }
      std::vector<unsigned char> in_file(span.length);
      std::size_t done = 0;
      Status moved = ReadAt(DosFile{window.fd}, span_at, in_file.data(),
                            span.length, done);
      if (!moved.ok()) return moved;
      if (done < span.length) return Status(kDiskWriteError);
      if (!std::equal(in_file.begin(), in_file.end(), was)) {
        ++left;
        continue;
      }
      moved = WriteAt(DosFile{window.fd},
                      span_at + static_cast<std::int64_t>(first), now + first,
                      end - first, done);
      if (!moved.ok()) return moved;
      if (done < end - first) return Status(kDiskWriteError);
    }
    return Ok();
  }
  // Ctrl+Break and the closing of the console only set flags (the console
  // acts on them between records), so nothing cuts these copies short.
  unsigned char* target = window.map + window.map_lead +
                          static_cast<std::size_t>(at - window.start);
  left = StoreInPlace(target, before, after, spans);
  return Ok();
}

void CloseWindow(FileWindow& window) {
  if (window.map != nullptr) ::UnmapViewOfFile(window.map);
  window = FileWindow{};
}

}  // namespace platform
