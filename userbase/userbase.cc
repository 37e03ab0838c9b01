#include "userbase/userbase.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/dospath.h"
#include "platform/errorline.h"
#include "platform/lease.h"
#include "platform/sharedfile.h"

namespace {

bool BaseOpen() { return UserBase.file.IsOpen(); }

// The records a pass reads ahead under one lock: few enough that the board
// is kept out only briefly, enough that the locks and the read cost little
// a record.
constexpr std::size_t kRunRecords = 256;
constexpr std::int64_t kRunBytes =
    static_cast<std::int64_t>(kRunRecords * kRecordSize);

// The run of the pass under way, so that the exit path can let it go.
struct PassRun {
  bool locked = false;
  std::int64_t start = 0;
  platform::FileWindow window;
};
PassRun Run;

void EndRun() {
  platform::CloseWindow(Run.window);
  if (Run.locked)
    platform::UnlockForRewrite(UserBase.file, Run.start, kRunBytes);
  Run.locked = false;
  platform::EndRunHold(UserBase.file);
}

// The exit path's step: a pass ended inside `change` gives its locks and
// its lease back before the last screen may wait for the terminal.
void ReleaseOnHalt() {
  if (BaseOpen()) {
    EndRun();
    platform::ReleaseHold(UserBase.file);
  }
  platform::AbandonPass();
}

// A run that another process keeps the pass from: the pass ends before the
// run is read, saying who holds the base.
[[noreturn]] void RunRefused(int code, std::string_view reason) {
  if (code == platform::kAccessDenied) {
    platform::NoteFailure(code, UserBase.path, reason);
  }
  platform::RunError(code, "ReadNextRecord");
}

}  // namespace

UserBaseFile UserBase;
RecordBuffer UserRecord;
// No record in the buffer until the first read.
std::int64_t RecordNo = -1;

ShortString RecordBuffer::Field(FieldLayout field) const {
  const std::size_t first = field.offset + 1;
  const std::size_t length =
      std::min<std::size_t>(bytes[field.offset], kRecordSize - first);
  return ShortString(reinterpret_cast<const char*>(bytes.data()) + first,
                     length);
}

void RecordBuffer::SetField(FieldLayout field, const ShortString& value) {
  const std::size_t length = std::min(value.size(), field.width);
  bytes[field.offset] = static_cast<std::uint8_t>(length);
  std::copy_n(value.begin(), length, bytes.begin() + field.offset + 1);
}

int OpenBase(const ShortString& path) {
  // Opening never ends the program, so a failure to close the earlier
  // opening is not reported; its descriptor is released either way.
  if (BaseOpen()) platform::CloseFile(UserBase.file);
  // The path is kept even when the opening fails, so that a later rewind
  // tries the same file again.
  UserBase.path = path.substr(0, platform::kMaxDosNameLength);
  UserBase.position = 0;
  // A board that has the base open for writing without taking locks is
  // waited for, then refused, like one that holds a lock.
  const int code = platform::OpenExistingFile(
      UserBase.path, UserBase.file, platform::OpenWait::kLocksAndWriters);
  if (code == 0) RecordNo = -1;
  platform::AtHalt(ReleaseOnHalt);
  return code;
}

void RewindBase() {
  RecordNo = -1;
  // Closing hands every record written so far to the file system before the
  // file is opened again.
  if (BaseOpen()) {
    const int code = platform::CloseFile(UserBase.file);
    if (code != 0) platform::RunError(code, "RewindBase");
  }
  // A lock another process holds, or another opener, is no reason to fail
  // here: a pass waits for them where it rewrites, and a listing only reads.
  const int code = platform::OpenExistingFile(UserBase.path, UserBase.file,
                                              platform::OpenWait::kLeases);
  if (code != 0) platform::RunError(code, "RewindBase");
  UserBase.position = 0;
}

bool BaseAtEnd() {
  if (!BaseOpen()) platform::RunError(platform::kFileNotOpen, "BaseAtEnd");
  std::int64_t size = 0;
  const int code = platform::FileSize(UserBase.file, size);
  if (code != 0) platform::RunError(code, "BaseAtEnd");
  return UserBase.position >= size;
}

void ReadNextRecord() {
  if (!BaseOpen()) {
    platform::RunError(platform::kFileNotOpen, "ReadNextRecord");
  }
  std::size_t done = 0;
  const int code = platform::ReadAt(UserBase.file, UserBase.position,
                                    UserRecord.bytes.data(), kRecordSize, done);
  if (code != 0) platform::RunError(code, "ReadNextRecord");
  if (done < kRecordSize) {
    platform::RunError(platform::kDiskReadError, "ReadNextRecord");
  }
  UserBase.position += static_cast<std::int64_t>(kRecordSize);
  ++RecordNo;
}

void CloseBase() {
  if (!BaseOpen()) platform::RunError(platform::kFileNotOpen, "CloseBase");
  const int code = platform::CloseFile(UserBase.file);
  if (code != 0) platform::RunError(code, "CloseBase");
}

void RecordPass(const std::function<void()>& change) {
  RewindBase();
  const int begin_code = platform::BeginPass(UserBase.file, UserBase.path);
  if (begin_code != 0) platform::RunError(begin_code, "RewindBase");
  for (;;) {
    // Nothing waits for the terminal while the run's lock is held; between
    // runs, with no lock held, output held back may go.
    platform::NoOutputWait quiet;
    const std::int64_t start = UserBase.position;
    std::string reason;
    const int hold_code = platform::HoldForRun(UserBase.file, reason);
    if (hold_code != 0) RunRefused(hold_code, reason);
    const int lock_code =
        platform::LockForRewrite(UserBase.file, start, kRunBytes);
    if (lock_code != 0) RunRefused(lock_code, "locked by another process");
    Run.locked = true;
    Run.start = start;
    // Stores into a file no longer under the base's name would reach no
    // one: the pass ends before the next run instead.
    const int named_code = platform::CheckStillNamed();
    if (named_code != 0) platform::RunError(named_code, "ReadNextRecord");

    std::int64_t size = 0;
    const int size_code = platform::FileSize(UserBase.file, size);
    if (size_code != 0) platform::RunError(size_code, "BaseAtEnd");
    // Records this pass wrote back are gone: another process cut the base
    // short behind the pass.
    if (size < start) {
      platform::RunError(platform::kDiskWriteError, "WriteBackRecord");
    }
    if (size == start) {
      EndRun();
      break;
    }

    const std::int64_t whole =
        (size - start) / static_cast<std::int64_t>(kRecordSize);
    // Less than a whole record left: a partial last record.
    if (whole == 0)
      platform::RunError(platform::kDiskReadError, "ReadNextRecord");
    const std::size_t records =
        static_cast<std::size_t>(std::min<std::int64_t>(kRunRecords, whole));
    const int window_code = platform::OpenWindow(
        UserBase.file, start, records * kRecordSize, Run.window);
    if (window_code != 0) platform::RunError(window_code, "ReadNextRecord");
    std::size_t done = 0;
    while (done < records) {
      const std::int64_t at =
          start + static_cast<std::int64_t>(done * kRecordSize);
      // A record whose place was cut away meanwhile is not handed on.
      const int fetch_code = platform::FetchAt(
          Run.window, at, UserRecord.bytes.data(), kRecordSize);
      if (fetch_code != 0) platform::RunError(fetch_code, "ReadNextRecord");
      ++RecordNo;
      ++done;
      UserBase.position = start + static_cast<std::int64_t>(done * kRecordSize);
      change();
      const int store_code = platform::StoreAt(
          Run.window, at, UserRecord.bytes.data(), kRecordSize);
      if (store_code != 0) platform::RunError(store_code, "WriteBackRecord");
      // Another process waits to open the base: the run ends with this
      // record, and the rest of it is the next run.
      if (platform::HoldWanted()) break;
    }
    // A cut within the run that fell inside a page the stores had already
    // reached does not fault: the size check at the next run's start tells
    // of it (the base is then shorter than where that run starts).
    EndRun();
    platform::GiveWay();
  }
  // Every record is stored; the pass is done once they are on the disk.
  // The flush comes after the last lock and the lease are given back, so
  // that the board is not kept waiting for the disk: what it reads then is
  // what the pass stored.
  platform::ReleaseHold(UserBase.file);
  const int flush_code = platform::FinishPass(UserBase.file);
  if (flush_code != 0) platform::RunError(flush_code, "WriteBackRecord");
}
