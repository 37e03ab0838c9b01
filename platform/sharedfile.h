// A file shared with a running board: the locks the board honours, and
// stores that can never make the file longer.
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
#include <string>
#include <string_view>

#include "platform/dosfile.h"

namespace platform {

// Takes the write lock on bytes [start, start + length) and the whole-file
// flock, retrying while another process holds either, for at most
// kLockWaitMs. Returns 0 with both held, kAccessDenied when they could not
// be had in time, or the DOS code of another failure; on failure nothing is
// held.
int LockForRewrite(const DosFile& file, std::int64_t start,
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

// One pass over a shared file, from its first run to its end. It begins by
// noting which file its name names. Before each run, and at the end, it
// checks that the name still names that file: a base that another process
// replaced (a copy renamed over it) or removed would take every later store
// to a file nobody reads. At its end everything it stored is flushed to the
// disk in one call; only a flush that succeeded lets the pass count as done.
// Each returns 0 or a DOS code; TakePassFailure then tells why, for the
// reason line. So do OpenWindow, FetchAt and StoreAt below.
//
// BeginPass takes the open file and the DOS name it was opened by.
int BeginPass(const DosFile& file, std::string_view name);
// kSharingViolation when the name names another file now ("replaced by
// another process during the pass") or nothing ("removed ...").
int CheckStillNamed();
// Flushes every store of the pass to the disk and ends the pass. A failed
// flush is 29 (EIO) or 101 (no space), as for a failed write.
int FinishPass(const DosFile& file);
// The pass in hand, if any, lets go of what it holds without a flush: the
// range LockForRewrite took, the whole-file lock and the lease (lease.h).
// The first step of the way out (console.h: End), so that a program that
// ends during a pass keeps nothing the board waits for.
void AbandonPass();
// Why the last call of the pass failed in the system's words ("no space
// left on device"), and forgets it: empty when the code alone says it.
std::string TakePassFailure();

// A stretch of the file open for stores. The bytes are stored through a
// shared mapping of the file: a store can only reach a byte that is in the
// file, so no store ever lengthens it, even when another process cuts the
// file while the store is under way. Where the system cannot map the file,
// the window falls back to positioned reads and writes, one each a call;
// a write can then lengthen a file that was cut after the window opened.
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
// file. Before anything is stored, every page of the range is made
// storable without allocating: blocks are reserved for any hole (the size
// stays; a file system that cannot reserve goes on without) and the pages
// are read in and made writable in one call. A range that cannot be made so
// is not opened: 30 when it cannot be read, 101 when the disk has no room
// for it or it was cut meanwhile, 29 for another write failure; nothing of
// it has been stored then. Returns 0 or that DOS code.
int OpenWindow(const DosFile& file, std::int64_t start, std::size_t length,
               FileWindow& window);
// Copies count bytes from file offset `at`, which with count lies within the
// window. Returns 0, or kDiskWriteError when part of the range is no longer
// in the file (it was cut short meanwhile; those bytes come out as zeros),
// kReadFault when the system could not give its bytes.
int FetchAt(FileWindow& window, std::int64_t at, void* bytes,
            std::size_t count);
// Stores count bytes at file offset `at`, which with count lies within the
// window. Returns 0, or kDiskWriteError when part of the range is no longer
// in the file (it was cut short meanwhile): what lay past the new end went
// nowhere, and the file stayed as short as it was cut. A store the system
// failed in another way is kReadFault or kWriteFault.
int StoreAt(FileWindow& window, std::int64_t at, const void* bytes,
            std::size_t count);
// Closes the window; the stores are in the file either way.
void CloseWindow(FileWindow& window);

}  // namespace platform
