// A file shared with a running board: the locks the board honours, how the
// file is known again by its name, and a window of stores that can never
// make the file longer and that change only the bytes they are asked to.
// The pass over such a file, which puts these together in one order, is
// sharedpass.h.
//
// The lock protocol: before a range of the file is read to be rewritten,
// this program takes a write lock on it as an open-file-description fcntl
// lock (it conflicts with the fcntl and lockf record locks of other
// processes: what a native board takes, and what some DOS emulators turn a
// board's DOS locks into) and, because flock locks are a separate kind that
// fcntl never sees, an exclusive flock on the whole file. Both are held
// until every record of the range has been written back, then released
// together. Not every emulator takes host locks: one that turns sharing
// modes into plain opens is kept out by the pass's lease (lease.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/files/dosfile.h"

namespace platform {

// Takes the write lock on bytes [start, start + length) and the whole-file
// flock, retrying while another process holds either, for at most
// kLockWaitMs. Returns 0 with both held, kAccessDenied ("locked by another
// process") when they could not be had in time, or the DOS code of another
// failure; on failure nothing is held.
Status LockForRewrite(const DosFile& file, std::int64_t start,
                      std::int64_t length);
// Releases what LockForRewrite took on the same range.
void UnlockForRewrite(const DosFile& file, std::int64_t start,
                      std::int64_t length);

// Called between two runs of a pass, with nothing held. A lock let go and
// taken again at once would keep out a process that waits for it, which
// only gets the lock once it has woken up: every kGiveWayEveryMs this
// pauses kGiveWayMs, so such a process gets in within that time.
inline constexpr int kGiveWayEveryMs = 50;
inline constexpr int kGiveWayMs = 1;
void GiveWay();

// Which file a name named when a pass began: the DOS name, the full host
// path it gave then (a relative name taken from the directory the program
// was in, so that a folder renamed meanwhile is not followed), and the
// system's identity of the file.
struct FileIdentity {
  std::string name;
  std::string host;
  std::string directory;  // where a relative name was looked up
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};
Status TakeIdentity(const DosFile& file, std::string_view name,
                    FileIdentity& identity);
// kSharingViolation when the full path names another file now ("replaced by
// another process during the pass") or nothing ("removed ..."): a base
// replaced by a copy, removed, or its folder renamed away.
Status CheckStillNamed(FileIdentity& identity);
// Flushes every store made to the file to the disk. A failed flush is 29
// (EIO) or 101 (no space), as for a failed write.
Status FlushToDisk(const DosFile& file);

// A stretch of the file open for fetches and stores. The bytes are stored
// through a shared mapping of the file: a store can only reach a byte that
// is in the file, so no store ever lengthens it, even when another process
// cuts the file while the store is under way. Where the system cannot map
// the file, the window falls back to positioned reads and writes; a write
// can then lengthen a file that was cut after the window opened.
struct FileWindow {
  int fd = -1;
  std::int64_t start = 0;        // first byte of the file the window covers
  std::size_t length = 0;        // bytes covered
  unsigned char* map = nullptr;  // the mapping, page aligned; null: writes
  std::size_t map_length = 0;
  std::size_t map_lead = 0;  // bytes of the mapping before `start`
};

// Makes the faults of the mapped windows this file's to handle, for the
// whole run: a store into a page that another process cut from the file
// faults there (SIGBUS on POSIX), and the copy under way is ended with the
// code below, never repeated. Any other bus error ends the program as any
// fatal signal does, the terminal handed back. Once; StartProgram calls it
// before the console takes the terminal, and OpenWindow does too.
void TakeWindowFaults();

// Opens a window on [start, start + length), a range that lies within the
// file, for fetches. Nothing of it is made storable yet, so a window that
// only reads allocates nothing and dirties no page.
Status OpenWindow(const DosFile& file, std::int64_t start, std::size_t length,
                  FileWindow& window);

// A stretch of the window, in bytes from the window's start.
struct Extent {
  std::size_t offset;
  std::size_t length;
};
// Makes the extents storable before anything of them is stored: blocks are
// reserved where the file has a hole under them (the size stays; a file
// system that cannot reserve goes on without), and their pages are read in
// and made writable in one call each. Extents that cannot be made so fail
// the whole call before any store: 30 when they cannot be read, 101 when the
// disk has no room for them or the file was cut meanwhile, 29 for another
// write failure.
Status PrepareStores(FileWindow& window, std::span<const Extent> extents);

// Copies count bytes from file offset `at`, which with count lies within the
// window. Fails with kDiskWriteError when part of the range is no longer
// in the file (it was cut short meanwhile; those bytes come out as zeros),
// kReadFault when the system could not give its bytes.
Status FetchAt(FileWindow& window, std::int64_t at, void* bytes,
               std::size_t count);

// A stretch of one unit (a record) that a store takes or leaves whole.
struct Span {
  std::size_t offset;
  std::size_t length;
};
// Stores the unit fetched at file offset `at` as `before`, changed in
// memory to `after`: of each span, only the bytes where `after` differs from
// `before`, and only where the file still holds `before` over the whole span
// (a span that another process changed since the fetch is left as that
// process wrote it, and counted in `left`). Nothing outside the spans is
// ever written. The stores of one call are one: a signal that would end the
// program waits for their end. Fails with kDiskWriteError when part of a
// span is no longer in the file (what lay past the new end went nowhere),
// or kReadFault or kWriteFault.
Status StoreChanged(FileWindow& window, std::int64_t at,
                    const unsigned char* before, const unsigned char* after,
                    std::span<const Span> spans, int& left);
// The stores of StoreChanged into memory that holds the unit as the file
// does (a window's mapping), span by span; returns the spans left because
// they no longer held `before`.
int StoreInPlace(unsigned char* target, const unsigned char* before,
                 const unsigned char* after, std::span<const Span> spans);
// Closes the window; the stores are in the file either way.
void CloseWindow(FileWindow& window);

}  // namespace platform
