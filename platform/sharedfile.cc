#include "platform/sharedfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/clock.h"
#include "platform/terminal.h"

namespace platform {

// Every position into a file goes to the system as an off_t; it must hold
// any std::int64_t offset the callers pass.
static_assert(sizeof(off_t) == sizeof(std::int64_t),
              "file offsets must be 64-bit (_FILE_OFFSET_BITS=64)");
namespace {

bool IsConflict(int error) {
  return error == EAGAIN || error == EACCES || error == EWOULDBLOCK;
}

// One try at the range lock: 1 taken, 0 held by another process, or -errno.
int TryRangeLock(int fd, std::int64_t start, std::int64_t length, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 1;
    if (errno == EINTR) continue;
    return IsConflict(errno) ? 0 : -errno;
  }
}

int TryWholeFileFlock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
    if (errno == EINTR) continue;
    return IsConflict(errno) ? 0 : -errno;
  }
}

// The window whose stores are under way, for the SIGBUS handler: a store
// into a page that a cut has taken from the file faults there.
unsigned char* volatile fault_low = nullptr;
unsigned char* volatile fault_high = nullptr;
volatile std::sig_atomic_t store_faulted = 0;
struct sigaction previous_bus {};
long page_size = 0;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  auto* address = static_cast<unsigned char*>(info->si_addr);
  if (address >= fault_low && address < fault_high) {
    // The page is past the end of the file now. Anonymous memory put in
    // its place takes the rest of the copy: a store completes into nothing,
    // a fetch reads zeros.
    const auto page = reinterpret_cast<std::uintptr_t>(address) &
                      ~static_cast<std::uintptr_t>(page_size - 1);
    // An address made from a number is the point here: the page that
    // faulted, rounded down.
    void* placed = ::mmap(
        reinterpret_cast<void*>(page),  // NOLINT(performance-no-int-to-ptr)
        static_cast<std::size_t>(page_size), PROT_READ | PROT_WRITE,
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (placed != MAP_FAILED) {
      store_faulted = 1;
      return;
    }
    // Without the page the copy would only fault again: the bus error is
    // handled as one that is not ours.
  }
  // Not a store of ours: the handling in force before the window opened
  // takes it over.
  (void)context;
  ::sigaction(SIGBUS, &previous_bus, nullptr);
  ::raise(signal_number);
}

}  // namespace

int LockForRewrite(const DosFile& file, std::int64_t start,
                   std::int64_t length) {
  const std::int64_t deadline = MonotonicMs() + kLockWaitMs;
  for (;;) {
    const int range = TryRangeLock(file.fd, start, length, F_WRLCK);
    if (range < 0) return DosErrorFromErrno(-range);
    if (range > 0) {
      const int whole = TryWholeFileFlock(file.fd);
      if (whole > 0) return 0;
      // The range is given back while the flock is waited for, so that
      // two programs that each hold one of the two never keep each other
      // out for the whole wait.
      TryRangeLock(file.fd, start, length, F_UNLCK);
      if (whole < 0) return DosErrorFromErrno(-whole);
    }
    if (MonotonicMs() >= deadline) return kAccessDenied;
    PauseMs(1);
  }
}

void UnlockForRewrite(const DosFile& file, std::int64_t start,
                      std::int64_t length) {
  ::flock(file.fd, LOCK_UN);
  TryRangeLock(file.fd, start, length, F_UNLCK);
}

void GiveWay() {
  static std::int64_t last = MonotonicMs();
  const std::int64_t now = MonotonicMs();
  if (now - last < kGiveWayEveryMs) return;
  PauseMs(kGiveWayMs);
  last = MonotonicMs();
}

int OpenWindow(const DosFile& file, std::int64_t start, std::size_t length,
               FileWindow& window) {
  window = FileWindow{};
  window.fd = file.fd;
  window.start = start;
  window.length = length;
  if (length == 0) return 0;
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
    return 0;
  }
  window.map = static_cast<unsigned char*>(map);
  // The pages are made writable now, in one call, rather than at the first
  // store into each: a store then never waits on a page fault, which is
  // where a SIGKILL would otherwise most likely cut it. (Where the system
  // lacks this, the first store into a page takes the fault instead.)
#ifdef MADV_POPULATE_WRITE
  ::madvise(map, window.map_length, MADV_POPULATE_WRITE);
#endif
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  store_faulted = 0;
  fault_low = window.map;
  fault_high = window.map + window.map_length;
  ::sigaction(SIGBUS, &action, &previous_bus);
  return 0;
}

int FetchAt(FileWindow& window, std::int64_t at, void* bytes,
            std::size_t count) {
  if (window.map == nullptr) {
    std::size_t done = 0;
    const int code = ReadAt(DosFile{window.fd}, at, bytes, count, done);
    if (code != 0) return code;
    return done < count ? kDiskWriteError : 0;
  }
  const unsigned char* source = window.map + window.map_lead +
                                static_cast<std::size_t>(at - window.start);
  std::memcpy(bytes, source, count);
  // A pass fetches the next stretch right after this one: its cache lines
  // are asked for now, while the caller works on this one.
  const unsigned char* end = window.map + window.map_lead + window.length;
  for (const unsigned char* next = source + count;
       next < source + 2 * count && next < end; next += 64) {
    __builtin_prefetch(next);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return store_faulted ? kDiskWriteError : 0;
}

int StoreAt(FileWindow& window, std::int64_t at, const void* bytes,
            std::size_t count) {
  if (window.map == nullptr) {
    std::size_t done = 0;
    const int code = WriteAt(DosFile{window.fd}, at, bytes, count, done);
    if (code != 0) return code;
    return done < count ? kDiskWriteError : 0;
  }
  // A store reaches the file without a write, so the file-size limit that
  // a write would meet is kept here: a record that crosses it is refused
  // whole, as a write of it would be.
  const std::int64_t limit = FileSizeLimit();
  if (limit >= 0 && at + static_cast<std::int64_t>(count) > limit) {
    return kDiskWriteError;
  }
  unsigned char* target = window.map + window.map_lead +
                          static_cast<std::size_t>(at - window.start);
  BeginWholeStore();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(target, bytes, count);
  // The fault, if any, came during the copy; it is read after it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const bool faulted = store_faulted;
  EndWholeStore();
  return faulted ? kDiskWriteError : 0;
}

void CloseWindow(FileWindow& window) {
  if (window.map != nullptr) {
    ::sigaction(SIGBUS, &previous_bus, nullptr);
    fault_low = nullptr;
    fault_high = nullptr;
    ::munmap(window.map, window.map_length);
  }
  window = FileWindow{};
}

}  // namespace platform
