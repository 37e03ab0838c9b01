#include "userbase/userbase.h"

#include <algorithm>

namespace {

// DOS file names hold at most 79 characters.
constexpr std::size_t kMaxPathLength = 79;

bool BaseOpen() { return UserBase.file.IsOpen(); }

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
  UserBase.path = path.substr(0, kMaxPathLength);
  UserBase.position = 0;
  UserBase.size_after_write = -1;
  const int code = platform::OpenExistingFile(UserBase.path, UserBase.file);
  if (code == 0) RecordNo = -1;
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
  const int code = platform::OpenExistingFile(UserBase.path, UserBase.file);
  if (code != 0) platform::RunError(code, "RewindBase");
  UserBase.position = 0;
  UserBase.size_after_write = -1;
}

bool BaseAtEnd() {
  if (!BaseOpen()) platform::RunError(platform::kFileNotOpen, "BaseAtEnd");
  // Right after a write-back the size asked for by that write-back is the
  // size now: nothing of the program came between, and the write-back stayed
  // within the file. That saves asking twice for each record of a pass.
  std::int64_t size = UserBase.size_after_write;
  UserBase.size_after_write = -1;
  if (size < 0) {
    const int code = platform::FileSize(UserBase.file, size);
    if (code != 0) platform::RunError(code, "BaseAtEnd");
  }
  return UserBase.position >= size;
}

void ReadNextRecord() {
  if (!BaseOpen()) {
    platform::RunError(platform::kFileNotOpen, "ReadNextRecord");
  }
  UserBase.size_after_write = -1;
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

// A write-back without a record read since the last opening or rewind has
// no place to go; it is reported like an operation on a closed base.
void WriteBackRecord() {
  if (!BaseOpen() || RecordNo < 0) {
    platform::RunError(platform::kFileNotOpen, "WriteBackRecord");
  }
  const std::int64_t at = RecordNo * static_cast<std::int64_t>(kRecordSize);
  // The file is never lengthened: if another process has cut it short since
  // the record was read, the record's place is gone, and writing it there
  // would add the record and a run of zeros before it. Nothing is written;
  // the pass ends as for a write that stored less than the whole record.
  std::int64_t size = 0;
  const int size_code = platform::FileSize(UserBase.file, size);
  if (size_code != 0) platform::RunError(size_code, "WriteBackRecord");
  if (at + static_cast<std::int64_t>(kRecordSize) > size) {
    platform::RunError(platform::kDiskWriteError, "WriteBackRecord");
  }
  std::size_t done = 0;
  const int code = platform::WriteAt(UserBase.file, at, UserRecord.bytes.data(),
                                     kRecordSize, done);
  if (code != 0) platform::RunError(code, "WriteBackRecord");
  if (done < kRecordSize) {
    platform::RunError(platform::kDiskWriteError, "WriteBackRecord");
  }
  UserBase.position = at + static_cast<std::int64_t>(kRecordSize);
  UserBase.size_after_write = size;
}

void CloseBase() {
  if (!BaseOpen()) platform::RunError(platform::kFileNotOpen, "CloseBase");
  const int code = platform::CloseFile(UserBase.file);
  if (code != 0) platform::RunError(code, "CloseBase");
}
