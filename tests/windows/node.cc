// node BASE LOG KIND HOLD_MS NODE NODES [GAP_MS]: one node of a board beside
// a pass, as a Windows program: it updates its own records of USERS.BBS over
// and over, taking no lock unless told, and logs every update it makes in
// the log of the Linux nodes (tests/safety/boardnode.py), so that one
// harness reads both. A test tool of the Windows build.
//
// KIND: rdwr (one opening for reading and writing: read the record, change
// the node's byte, write the whole record back, close), reopen (read in an
// opening for reading, close, write in a second opening), seek (the file
// pointer moved before the read and the write, as a DOS program's calls
// come), mmap (the record's stretch mapped, copied out, changed and copied
// back), lock (rdwr with a LockFileEx lock on the record from before the
// read to after the write) or reader (kept open for reading, a record read
// now and then, nothing written). HOLD_MS is the time the copy is held
// between the read and the write; GAP_MS a pause after each update.
//
// The node's records are those whose number is NODE modulo NODES, in a
// shuffled cycle; its byte is at 400 + NODE, outside the three fields. It
// reads its byte before each update: another value than it wrote last is
// an update lost, counted in the log. An opening or a transfer that the
// system refuses for the moment (another process shuts writers out, or
// holds a lock) is tried again, as a board's node does.
//
// The log is a file the harness made, mapped shared here: a header (the
// count of finished updates at 8, the process id at 16, the losses found at
// 24, the first loss at 32, the openings and transfers tried again at 40)
// and an entry of 128 bytes an update, written as
// STARTED before the base's write and DONE after it. Its times are the
// performance counter's seconds; the node prints "clock SECONDS" for a line
// on its standard input before it begins, so that the harness can set them
// against its own clock. It runs until it is ended.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t kRecord = 1016;
constexpr int kByteBase = 400;
constexpr std::size_t kHeader = 64;
constexpr std::size_t kEntry = 128;
constexpr std::uint8_t kStarted = 1, kDone = 2;
// The three fields' bytes, logged with each update: Name, Location, Handle.
constexpr int kFieldSlices[3][2] = {{0, 36}, {36, 62}, {266, 302}};

double Seconds() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

struct Log {
  unsigned char* map = nullptr;
  std::uint64_t count = 0, losses = 0;
  std::size_t capacity = 0;
  unsigned char* entry = nullptr;

  template <typename T>
  void Put(std::size_t at, T value) {
    std::memcpy(map + at, &value, sizeof value);
  }
  void Lost(std::uint32_t record, std::uint8_t wrote, std::uint8_t found) {
    Put<std::uint64_t>(24, ++losses);
    if (losses == 1) {
      Put(32, record);
      Put(36, wrote);
      Put(37, found);
    }
  }
  void Start(std::uint32_t record, std::uint8_t value,
             const unsigned char* data) {
    // Full: the node waits, as the Linux node does.
    while (count >= capacity) ::Sleep(1000);
    entry = map + kHeader + count * kEntry;
    unsigned char* fields = entry + 24;
    for (const auto& slice : kFieldSlices) {
      std::memcpy(fields, data + slice[0], slice[1] - slice[0]);
      fields += slice[1] - slice[0];
    }
    std::memcpy(entry, &record, 4);
    entry[4] = value;
    entry[5] = kStarted;
    const double now = Seconds(), none = 0;
    std::memcpy(entry + 8, &now, 8);
    std::memcpy(entry + 16, &none, 8);
  }
  void Done() {
    const double now = Seconds();
    std::memcpy(entry + 16, &now, 8);
    entry[5] = kDone;
    Put<std::uint64_t>(8, ++count);
  }
};

Log* g_log = nullptr;
std::uint64_t g_retries = 0;

// A refusal for the moment: counted, and tried again.
bool Retried(DWORD error) {
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) {
    return false;
  }
  g_log->Put<std::uint64_t>(40, ++g_retries);
  return true;
}

HANDLE OpenBase(const wchar_t* path, DWORD access) {
  for (;;) {
    const HANDLE file =
        ::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE || !Retried(::GetLastError())) {
      return file;
    }
    ::Sleep(1);
  }
}

// A whole record read or written at `at`, through the file pointer (seek) or
// at a position; false at the end of the file or on another failure.
bool Move(HANDLE file, std::int64_t at, unsigned char* data, bool write,
          bool seek) {
  for (;;) {
    DWORD n = 0;
    BOOL ok;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    if (seek) {
      LARGE_INTEGER to;
      to.QuadPart = at;
      ::SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
    }
    OVERLAPPED* place = seek ? nullptr : &where;
    ok = write ? ::WriteFile(file, data, kRecord, &n, place)
               : ::ReadFile(file, data, kRecord, &n, place);
    if (ok) return n == kRecord;
    if (!Retried(::GetLastError())) return false;
    ::Sleep(1);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 7) {
    std::fputs("usage: node BASE LOG KIND HOLD_MS NODE NODES [GAP_MS]\n",
               stderr);
    return 2;
  }
  const wchar_t* base = argv[1];
  const std::wstring kind = argv[3];
  const DWORD hold = static_cast<DWORD>(std::wcstol(argv[4], nullptr, 10));
  const int node = static_cast<int>(std::wcstol(argv[5], nullptr, 10));
  const int nodes = static_cast<int>(std::wcstol(argv[6], nullptr, 10));
  const DWORD gap =
      argc > 7 ? static_cast<DWORD>(std::wcstol(argv[7], nullptr, 10)) : 0;

  const HANDLE log_file = ::CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER log_size = {};
  ::GetFileSizeEx(log_file, &log_size);
  const HANDLE log_mapping =
      ::CreateFileMappingW(log_file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  Log log;
  log.map = static_cast<unsigned char*>(
      log_mapping == nullptr
          ? nullptr
          : ::MapViewOfFile(log_mapping, FILE_MAP_WRITE, 0, 0, 0));
  if (log.map == nullptr) {
    std::fprintf(stderr, "node: the log: %lu\n", ::GetLastError());
    return 2;
  }
  log.capacity =
      (static_cast<std::size_t>(log_size.QuadPart) - kHeader) / kEntry;
  log.Put<std::uint64_t>(8, 0);
  log.Put<std::uint64_t>(16, ::GetCurrentProcessId());
  log.Put<std::uint64_t>(24, 0);
  log.Put<std::uint64_t>(40, 0);
  g_log = &log;

  HANDLE file = OpenBase(base, GENERIC_READ);
  LARGE_INTEGER size = {};
  if (file == INVALID_HANDLE_VALUE || !::GetFileSizeEx(file, &size)) {
    std::fprintf(stderr, "node: the base: %lu\n", ::GetLastError());
    return 2;
  }
  ::CloseHandle(file);
  std::vector<std::uint32_t> records;
  for (std::int64_t r = node; r < size.QuadPart / kRecord; r += nodes) {
    records.push_back(static_cast<std::uint32_t>(r));
  }
  std::srand(static_cast<unsigned>(node) * 7919U + 23U);
  for (std::size_t i = records.size(); i > 1; --i) {
    std::swap(records[i - 1],
              records[static_cast<std::size_t>(std::rand()) % i]);
  }

  // The harness sets the node's clock against its own, then lets it go.
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 2;
  std::printf("clock %.6f\n", Seconds());
  std::fflush(stdout);

  unsigned char data[kRecord];
  if (kind == L"reader") {
    file = OpenBase(base, GENERIC_READ);
    for (;;) {
      for (const std::uint32_t record : records) {
        Move(file, record * kRecord, data, false, false);
        ::Sleep(1);
      }
    }
  }
  const int offset = kByteBase + node;
  std::vector<int> last(static_cast<std::size_t>(size.QuadPart / kRecord), -1);
  const bool seek = kind == L"seek";
  for (;;) {
    for (const std::uint32_t record : records) {
      const std::int64_t at = record * kRecord;
      bool read = false;
      HANDLE mapping = nullptr;
      unsigned char* view = nullptr;
      std::size_t lead = 0;
      OVERLAPPED locked = {};
      locked.Offset = static_cast<DWORD>(at);
      locked.OffsetHigh = static_cast<DWORD>(at >> 32);
      if (kind == L"reopen") {
        file = OpenBase(base, GENERIC_READ);
        read = Move(file, at, data, false, false);
        ::CloseHandle(file);
      } else {
        file = OpenBase(base, GENERIC_READ | GENERIC_WRITE);
        if (kind == L"lock") {
          ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, kRecord, 0, &locked);
        }
        if (kind == L"mmap") {
          mapping = ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0,
                                         nullptr);
          const std::int64_t first = at - at % 65536;
          lead = static_cast<std::size_t>(at - first);
          view = mapping == nullptr
                     ? nullptr
                     : static_cast<unsigned char*>(::MapViewOfFile(
                           mapping, FILE_MAP_WRITE,
                           static_cast<DWORD>(first >> 32),
                           static_cast<DWORD>(first), lead + kRecord));
          read = view != nullptr;
          if (read) std::memcpy(data, view + lead, kRecord);
        } else {
          read = Move(file, at, data, false, seek);
        }
      }
      if (!read) {
        // The base was cut short under the node: nothing to update.
        if (view != nullptr) ::UnmapViewOfFile(view);
        if (mapping != nullptr) ::CloseHandle(mapping);
        if (kind != L"reopen") ::CloseHandle(file);
        continue;
      }
      const int seen = last[record];
      if (seen >= 0 && data[offset] != seen) {
        log.Lost(record, static_cast<std::uint8_t>(seen), data[offset]);
      }
      if (hold > 0) ::Sleep(hold);
      if (kind == L"reopen")
        file = OpenBase(base, GENERIC_READ | GENERIC_WRITE);
      const auto value = static_cast<std::uint8_t>(data[offset] + 1);
      last[record] = value;
      data[offset] = value;
      log.Start(record, value, data);
      if (view != nullptr) {
        std::memcpy(view + lead, data, kRecord);
        ::UnmapViewOfFile(view);
        ::CloseHandle(mapping);
      } else {
        Move(file, at, data, true, seek);
      }
      log.Done();
      if (kind == L"lock") ::UnlockFileEx(file, 0, kRecord, 0, &locked);
      ::CloseHandle(file);
      if (gap > 0) ::Sleep(gap);
    }
  }
}
