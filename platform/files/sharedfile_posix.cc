#include "platform/files/sharedfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/files/dospath.h"
#include "platform/files/locks_posix.h"
#include "platform/files/reserve.h"
#include "platform/process/errorline.h"
#include "platform/process/signals.h"
#include "platform/process/signals_posix.h"

namespace platform {

// Every position into a file goes to the system as an off_t; it must hold
// any std::int64_t offset the callers pass.
static_assert(sizeof(off_t) == sizeof(std::int64_t),
              "file offsets must be 64-bit (_FILE_OFFSET_BITS=64)");
namespace {

// The window whose copies are under way, for the SIGBUS handler: a store
// into a page that a cut has taken from the file faults there.
unsigned char* volatile fault_low = nullptr;
unsigned char* volatile fault_high = nullptr;
// Set around each copy into or out of the window: a fault the system raises
// meanwhile is the copy's, whatever address it reports.
volatile std::sig_atomic_t copying = 0;
volatile std::sig_atomic_t store_faulted = 0;
// The pages the handler put in place during the copy under way: a copy of
// a record spans at most two; kWholeWindow once the whole window was.
volatile std::sig_atomic_t placed_in_copy = 0;
constexpr std::sig_atomic_t kWholeWindow = 3;
std::uintptr_t volatile last_placed = 0;
// The handler is in place, for the rest of the run.
volatile std::sig_atomic_t handler_installed = 0;
long page_size = 0;

// Anonymous memory over [low, low + length) of the window: a copy then
// completes into nothing (a store) or reads zeros (a fetch). False when the
// system would not place it.
bool PlaceAnonymous(std::uintptr_t low, std::size_t length) {
  // An address made from a number is the point here: a page of the window.
  void* placed =
      ::mmap(reinterpret_cast<void*>(low),  // NOLINT(performance-no-int-to-ptr)
             length, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return placed != MAP_FAILED;
}

// A bus error the system raised (the signals' owner hands over no other):
// a fault during a copy of ours, or at an address in the window, is the
// window's, and taken here; any other is not (false).
bool TakeBusFault(siginfo_t* info) {
  auto* address = static_cast<unsigned char*>(info->si_addr);
  const bool in_window = address >= fault_low && address < fault_high;
  if (fault_low != nullptr && (copying || in_window)) {
    // The page is past the end of the file now, or the system could not
    // give it. Anonymous memory in its place takes the rest of the copy.
    const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(address) &
                                ~static_cast<std::uintptr_t>(page_size - 1);
    // A fault again at a page put in place, more pages than a copy spans,
    // or an address outside the window: the address reported is not the
    // one that faulted (an emulator may give it a page off, or garbage).
    // The whole window is put out of the file's reach then, so that the
    // copy cannot fault again whatever page it was at.
    if (in_window && page != last_placed && placed_in_copy < 2 &&
        PlaceAnonymous(page, static_cast<std::size_t>(page_size))) {
      last_placed = page;
      placed_in_copy = placed_in_copy + 1;
      store_faulted = 1;
      return true;
    }
    // A fault even after that is not the window's (the copy's other side
    // faulted): it is handled as one that is not ours, as is a window the
    // system would not cover.
    const auto low = reinterpret_cast<std::uintptr_t>(fault_low);
    if (placed_in_copy < kWholeWindow &&
        PlaceAnonymous(low, static_cast<std::size_t>(fault_high - fault_low))) {
      placed_in_copy = kWholeWindow;
      store_faulted = 1;
      return true;
    }
  }
  // Not a fault of a window: the program ends as by any fatal signal, the
  // terminal handed back.
  return false;
}

}  // namespace

void TakeWindowFaults() {
  if (handler_installed) return;
  SetBusFaultTaker(TakeBusFault);
  handler_installed = 1;
}

namespace {

Status Noted(int code, int error) { return Status(code, ErrnoReason(error)); }

// The DOS code of a failed write, flush or reservation: a full disk, a
// quota or the file-size limit as a record not written whole.
}  // namespace

Status WriteFailure(int error) {
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
    return Noted(kDiskWriteError, error);
  }
  if (error == EIO) return Noted(kWriteFault, error);
  return Noted(DosErrorFromErrno(error), error);
}

namespace {

// 0 when [at, at + count) of the file can be read, else its DOS code.
Status CheckReadable(int fd, std::int64_t at, std::size_t count) {
  unsigned char buffer[16384];
  while (count > 0) {
    const std::size_t part = std::min(count, sizeof buffer);
    const ssize_t n = ::pread(fd, buffer, part, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      return Noted(error == EIO ? kReadFault : DosErrorFromErrno(error), error);
    }
    if (n == 0) return Status(kDiskWriteError);  // cut short meanwhile
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return Ok();
}

// Why a copy of [at, at + count) through the window faulted: the range was
// cut from the file (101), the system could not read it (30), or, the file
// whole and readable, it could not take the store (29) or give the fetch
// (30).
Status FaultCode(const FileWindow& window, std::int64_t at, std::size_t count,
                 bool store) {
  std::int64_t size = 0;
  if (FileSize(DosFile{window.fd}, size) == 0 &&
      size < at + static_cast<std::int64_t>(count)) {
    return Status(kDiskWriteError);
  }
  Status readable = CheckReadable(window.fd, at, count);
  if (!readable.ok()) return readable;
  return Status(store ? kWriteFault : kReadFault);
}

// Why the pages of a window could not be made writable (the system's error
// for the call in `error`): cut meanwhile (101), unreadable (30), else no
// room for them.
Status WhyNotStorable(int fd, std::int64_t start, std::size_t length,
                      int error) {
  if (error == ENOMEM) return Noted(kNotEnoughMemory, error);
  std::int64_t size = 0;
  if (FileSize(DosFile{fd}, size) == 0 &&
      size < start + static_cast<std::int64_t>(length)) {
    return Status(kDiskWriteError);
  }
  Status readable = CheckReadable(fd, start, length);
  if (!readable.ok()) return readable;
  return Status(kDiskWriteError,
                "no room on the disk to rewrite the records in place; the "
                "next ones were left as they were");
}

}  // namespace

Status TakeIdentity(const DosFile& file, std::string_view name,
                    FileIdentity& identity) {
  identity = FileIdentity{};
  identity.name = name;
  // A relative name is held to the directory the program is in now: were
  // the board's folder renamed during the pass, the name would otherwise
  // follow it to wherever it went.
  char directory[4096];
  if (::getcwd(directory, sizeof directory) != nullptr) {
    identity.directory = directory;
  }
  identity.host = HostPathFromDos(name, identity.directory);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    const int error = errno;
    return Noted(DosErrorFromErrno(error), error);
  }
  identity.volume = static_cast<std::uint64_t>(info.st_dev);
  identity.index = static_cast<std::uint64_t>(info.st_ino);
  return Ok();
}

Status CheckStillNamed(FileIdentity& identity) {
  struct stat info {};
  int result = ::stat(identity.host.c_str(), &info);
  if (result != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    // Names are matched regardless of case: the name may give another
    // spelling now.
    std::string again = HostPathFromDos(identity.name, identity.directory);
    if (again != identity.host) {
      identity.host = std::move(again);
      result = ::stat(identity.host.c_str(), &info);
    }
  }
  if (result != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      return Status(kSharingViolation,
                    "removed by another process during the pass");
    }
    return Noted(DosErrorFromErrno(error), error);
  }
  if (static_cast<std::uint64_t>(info.st_dev) != identity.volume ||
      static_cast<std::uint64_t>(info.st_ino) != identity.index) {
    return Status(kSharingViolation,
                  "replaced by another process during the pass");
  }
  return Ok();
}

Status FlushToDisk(const DosFile& file) {
  for (;;) {
    if (::fdatasync(file.fd) == 0) return Ok();
    const int error = errno;
    if (error == EINTR) continue;
    // A file the system cannot flush (EINVAL) has nothing waiting to be.
    if (error == EINVAL) return Ok();
    return Status(
        WriteFailure(error).code(),
        "the records could not be written to the disk: " + ErrnoReason(error));
  }
}

Status OpenWindow(const DosFile& file, std::int64_t start, std::size_t length,
                  FileWindow& window) {
  window = FileWindow{};
  window.fd = file.fd;
  window.start = start;
  window.length = length;
  if (length == 0) return Ok();
  if (page_size == 0) page_size = ::sysconf(_SC_PAGESIZE);
  window.map_lead = static_cast<std::size_t>(start % page_size);
  window.map_length = window.map_lead + length;
  void* map =
      ::mmap(nullptr, window.map_length, PROT_READ | PROT_WRITE, MAP_SHARED,
             file.fd, static_cast<off_t>(start - window.map_lead));
  if (map == MAP_FAILED) {
    // A file system without shared mappings: positioned writes.
    window.map_length = 0;
    window.map_lead = 0;
    return Ok();
  }
  window.map = static_cast<unsigned char*>(map);
  store_faulted = 0;
  last_placed = 0;
  fault_low = window.map;
  fault_high = window.map + window.map_length;
  TakeWindowFaults();
  return Ok();
}

Status PrepareStores(FileWindow& window, std::span<const Extent> extents) {
  for (const Extent& extent : extents) {
    const std::int64_t start =
        window.start + static_cast<std::int64_t>(extent.offset);
    // Blocks for every hole first: a store into a hole on a full disk would
    // otherwise fault part-way through a record.
    Status reserved = ReserveBlocks(window.fd, start, extent.length);
    if (!reserved.ok()) return reserved;
  }
  if (window.map == nullptr) return Ok();
    // The pages are read in and made writable now, rather than at the first
    // store into each: a page the system cannot give fails here, before
    // anything of the run is stored, instead of as a fault in the middle of
    // a record; and a store never waits on a page fault, which is where a
    // SIGKILL would otherwise most likely cut it. Only the pages stores go
    // to: the others stay as they are on the disk. (Where the system lacks
    // the call, the first store into a page takes the fault instead.)
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::size_t>(page_size);
  std::size_t done_to = 0;  // mapping offset the pages are ready up to
  for (const Extent& extent : extents) {
    std::size_t first = (window.map_lead + extent.offset) / page * page;
    const std::size_t last =
        std::min(window.map_length,
                 (window.map_lead + extent.offset + extent.length + page - 1) /
                     page * page);
    first = std::max(first, done_to);
    if (first >= last) continue;
    while (::madvise(window.map + first, last - first, MADV_POPULATE_WRITE) !=
           0) {
      const int error = errno;
      if (error == EINTR || error == EAGAIN) continue;
      if (error == EINVAL) return Ok();  // a system without the call
      const std::int64_t at = window.start -
                              static_cast<std::int64_t>(window.map_lead) +
                              static_cast<std::int64_t>(first);
      return WhyNotStorable(window.fd, at, last - first, error);
    }
    done_to = last;
  }
#endif
  return Ok();
}

namespace {

// Brackets a copy through the window for the SIGBUS handler.
void BeginCopy() {
  placed_in_copy = 0;
  copying = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// True when the copy faulted; the fault, if any, came during the copy and
// is read after it.
bool EndCopy() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copying = 0;
  return store_faulted != 0;
}

// The first and the last byte of [0, count) where the two differ, as
// [first, end); first == end where they are the same.
std::pair<std::size_t, std::size_t> Changed(const unsigned char* before,
                                            const unsigned char* after,
                                            std::size_t count) {
  std::size_t first = 0;
  while (first < count && before[first] == after[first]) ++first;
  std::size_t end = count;
  while (end > first && before[end - 1] == after[end - 1]) --end;
  return {first, end};
}

// StoreChanged where the system cannot map the file: each span read again,
// compared and written from its first changed byte to its last.
Status StoreChangedByWrites(int fd, std::int64_t at,
                            const unsigned char* before,
                            const unsigned char* after,
                            std::span<const Span> spans, int& left) {
  for (const Span& span : spans) {
    const auto [first, end] =
        Changed(before + span.offset, after + span.offset, span.length);
    if (first == end) continue;
    const std::int64_t span_at = at + static_cast<std::int64_t>(span.offset);
    std::vector<unsigned char> now(span.length);
    std::size_t done = 0;
    Status moved = ReadAt(DosFile{fd}, span_at, now.data(), span.length, done);
    if (!moved.ok()) return moved;
    if (done < span.length) return Status(kDiskWriteError);
    if (!std::equal(now.begin(), now.end(), before + span.offset)) {
      ++left;
      continue;
    }
    moved = WriteAt(DosFile{fd}, span_at + static_cast<std::int64_t>(first),
                    after + span.offset + first, end - first, done);
    if (!moved.ok()) return moved;
    if (done < end - first) return Status(kDiskWriteError);
  }
  return Ok();
}

}  // namespace

Status FetchAt(FileWindow& window, std::int64_t at, void* bytes,
               std::size_t count) {
  if (window.map == nullptr) {
    std::size_t done = 0;
    Status read = ReadAt(DosFile{window.fd}, at, bytes, count, done);
    if (!read.ok()) return read;
    return done < count ? Status(kDiskWriteError) : Ok();
  }
  const unsigned char* source = window.map + window.map_lead +
                                static_cast<std::size_t>(at - window.start);
  BeginCopy();
  std::memcpy(bytes, source, count);
  const bool faulted = EndCopy();
  // A pass fetches the next stretch right after this one: its cache lines
  // are asked for now, while the caller works on this one.
  const unsigned char* end = window.map + window.map_lead + window.length;
  for (const unsigned char* next = source + count;
       next < source + 2 * count && next < end; next += 64) {
    __builtin_prefetch(next);
  }
  return faulted ? FaultCode(window, at, count, /*store=*/false) : Ok();
}

Status StoreChanged(FileWindow& window, std::int64_t at,
                    const unsigned char* before, const unsigned char* after,
                    std::span<const Span> spans, int& left) {
  left = 0;
  std::size_t reach = 0;  // the unit's bytes the spans reach
  for (const Span& span : spans) {
    reach = std::max(reach, span.offset + span.length);
  }
  // A store reaches the file without a write, so the file-size limit that
  // a write would meet is kept here: a record that crosses it is refused
  // whole, as a write of it would be.
  const std::int64_t limit = FileSizeLimit();
  if (limit >= 0 && at + static_cast<std::int64_t>(reach) > limit) {
    return Status(kDiskWriteError);
  }
  if (window.map == nullptr) {
    return StoreChangedByWrites(window.fd, at, before, after, spans, left);
  }
  unsigned char* target = window.map + window.map_lead +
                          static_cast<std::size_t>(at - window.start);
  BeginWholeStore();
  BeginCopy();
  left = StoreInPlace(target, before, after, spans);
  const bool faulted = EndCopy();
  EndWholeStore();
  return faulted ? FaultCode(window, at, reach, /*store=*/true) : Ok();
}

void CloseWindow(FileWindow& window) {
  if (window.map != nullptr) {
    fault_low = nullptr;
    fault_high = nullptr;
    ::munmap(window.map, window.map_length);
  }
  window = FileWindow{};
}

}  // namespace platform
