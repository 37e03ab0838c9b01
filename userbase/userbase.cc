#include "userbase/userbase.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/dospath.h"
#include "platform/errorline.h"
#include "platform/exit.h"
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

// The run of the pass under way: its lock and its window.
struct PassRun {
  bool locked = false;
  std::int64_t start = 0;
  platform::FileWindow window;
};

void EndRun(PassRun& run) {
  platform::CloseWindow(run.window);
  if (run.locked)
    platform::UnlockForRewrite(UserBase.file, run.start, kRunBytes);
  run.locked = false;
  platform::EndRunHold(UserBase.file);
}

// Ends the program with a runtime error at `place` on the user base: the
// reason line names the base, with `reason` or else the code's plain words.
[[noreturn]] void Fail(int code, const char* place, std::string reason = {}) {
  if (reason.empty()) reason = platform::CodeReason(code);
  platform::End({code, place, {{std::string(UserBase.path), reason}}});
}

// The same for a call of the pass, which may know more of why.
[[noreturn]] void PassFailed(int code, const char* place) {
  Fail(code, place, platform::TakePassFailure());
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

int OpenBase(const ShortString& path, std::string* reason) {
  // Opening never ends the program, so a failure to close the earlier
  // opening is not reported; its descriptor is released either way.
  if (BaseOpen()) platform::CloseFile(UserBase.file);
  // The path is kept even when the opening fails, so that a later rewind
  // tries the same file again.
  UserBase.path = path.substr(0, platform::kMaxDosNameLength);
  UserBase.position = 0;
  // A board that has the base open for writing without taking locks is
  // waited for, then refused, like one that holds a lock.
  const int code =
      platform::OpenExistingFile(UserBase.path, UserBase.file,
                                 platform::OpenWait::kLocksAndWriters, reason);
  if (code == 0) RecordNo = -1;
  return code;
}

void RewindBase() {
  RecordNo = -1;
  // Closing hands every record written so far to the file system before the
  // file is opened again.
  if (BaseOpen()) {
    const int code = platform::CloseFile(UserBase.file);
    if (code != 0) Fail(code, "RewindBase");
  }
  // A lock another process holds, or another opener, is no reason to fail
  // here: a pass waits for them where it rewrites, and a listing only reads.
  std::string reason;
  const int code = platform::OpenExistingFile(
      UserBase.path, UserBase.file, platform::OpenWait::kLeases, &reason);
  if (code != 0) Fail(code, "RewindBase", reason);
  UserBase.position = 0;
}

bool BaseAtEnd() {
  if (!BaseOpen()) Fail(platform::kFileNotOpen, "BaseAtEnd");
  std::int64_t size = 0;
  const int code = platform::FileSize(UserBase.file, size);
  if (code != 0) Fail(code, "BaseAtEnd");
  return UserBase.position >= size;
}

void ReadNextRecord() {
  if (!BaseOpen()) {
    Fail(platform::kFileNotOpen, "ReadNextRecord");
  }
  std::size_t done = 0;
  const int code = platform::ReadAt(UserBase.file, UserBase.position,
                                    UserRecord.bytes.data(), kRecordSize, done);
  if (code != 0) Fail(code, "ReadNextRecord");
  if (done < kRecordSize) {
    Fail(platform::kDiskReadError, "ReadNextRecord");
  }
  UserBase.position += static_cast<std::int64_t>(kRecordSize);
  ++RecordNo;
}

void CloseBase() {
  if (!BaseOpen()) Fail(platform::kFileNotOpen, "CloseBase");
  const int code = platform::CloseFile(UserBase.file);
  if (code != 0) Fail(code, "CloseBase");
}

void RecordPass(const std::function<void()>& change) {
  RewindBase();
  const int begin_code = platform::BeginPass(UserBase.file, UserBase.path);
  if (begin_code != 0) PassFailed(begin_code, "RewindBase");
  PassRun run;
  for (;;) {
    // Nothing waits for the terminal while the run's lock is held; between
    // runs, with no lock held, output held back may go.
    platform::NoOutputWait quiet;
    const std::int64_t start = UserBase.position;
    // A run that another process keeps the pass from ends the pass before
    // the run is read, saying who holds the base.
    std::string holder;
    const int hold_code = platform::HoldForRun(UserBase.file, holder);
    if (hold_code != 0) {
      Fail(hold_code, "ReadNextRecord",
           hold_code == platform::kAccessDenied ? holder : std::string());
    }
    const int lock_code =
        platform::LockForRewrite(UserBase.file, start, kRunBytes);
    if (lock_code != 0) {
      Fail(lock_code, "ReadNextRecord",
           lock_code == platform::kAccessDenied ? "locked by another process"
                                                : std::string());
    }
    run.locked = true;
    run.start = start;
    // Stores into a file no longer under the base's name would reach no
    // one: the pass ends before the next run instead.
    const int named_code = platform::CheckStillNamed();
    if (named_code != 0) PassFailed(named_code, "ReadNextRecord");

    std::int64_t size = 0;
    const int size_code = platform::FileSize(UserBase.file, size);
    if (size_code != 0) Fail(size_code, "BaseAtEnd");
    // Records this pass wrote back are gone: another process cut the base
    // short behind the pass.
    if (size < start) {
      Fail(platform::kDiskWriteError, "WriteBackRecord");
    }
    if (size == start) {
      EndRun(run);
      break;
    }

    const std::int64_t whole =
        (size - start) / static_cast<std::int64_t>(kRecordSize);
    // Less than a whole record left: a partial last record.
    if (whole == 0) Fail(platform::kDiskReadError, "ReadNextRecord");
    const std::size_t records =
        static_cast<std::size_t>(std::min<std::int64_t>(kRunRecords, whole));
    const int window_code = platform::OpenWindow(
        UserBase.file, start, records * kRecordSize, run.window);
    if (window_code != 0) PassFailed(window_code, "ReadNextRecord");
    std::size_t done = 0;
    while (done < records) {
      const std::int64_t at =
          start + static_cast<std::int64_t>(done * kRecordSize);
      // A record whose place was cut away meanwhile is not handed on.
      const int fetch_code = platform::FetchAt(
          run.window, at, UserRecord.bytes.data(), kRecordSize);
      if (fetch_code != 0) PassFailed(fetch_code, "ReadNextRecord");
      ++RecordNo;
      ++done;
      UserBase.position = start + static_cast<std::int64_t>(done * kRecordSize);
      change();
      const int store_code = platform::StoreAt(
          run.window, at, UserRecord.bytes.data(), kRecordSize);
      if (store_code != 0) PassFailed(store_code, "WriteBackRecord");
      // Another process waits to open the base: the run ends with this
      // record, and the rest of it is the next run.
      if (platform::HoldWanted()) break;
    }
    // A cut within the run that fell inside a page the stores had already
    // reached does not fault: the size check at the next run's start tells
    // of it (the base is then shorter than where that run starts).
    EndRun(run);
    platform::GiveWay();
  }
  // Every record is stored; the pass is done once they are on the disk.
  // The flush comes after the last lock and the lease are given back, so
  // that the board is not kept waiting for the disk: what it reads then is
  // what the pass stored.
  platform::ReleaseHold(UserBase.file);
  const int flush_code = platform::FinishPass(UserBase.file);
  if (flush_code != 0) PassFailed(flush_code, "WriteBackRecord");
}
