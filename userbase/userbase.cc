#include "userbase/userbase.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/console.h"
#include "platform/files/dospath.h"
#include "platform/files/newfile.h"
#include "platform/files/sharedfile.h"
#include "platform/files/sharedpass.h"
#include "platform/process/environment.h"
#include "platform/process/errorline.h"
#include "platform/process/exit.h"
#include "userbase/passparts.h"
#include "userbase/undorecord.h"
#include "userbase/undowriter.h"

namespace {

bool BaseOpen() { return UserBase.file.IsOpen(); }

[[noreturn]] void Fail(int code, const char* place, std::string reason = {}) {
  FailOnBase(code, place, std::move(reason));
}

bool FieldsDiffer(const RecordBuffer& a, const RecordBuffer& b) {
  for (const platform::Span& span : kFieldSpans) {
    if (!std::equal(a.bytes.begin() + span.offset,
                    a.bytes.begin() + span.offset + span.length,
                    b.bytes.begin() + span.offset)) {
      return true;
    }
  }
  return false;
}

// The place of a runtime error of the undo record.
constexpr const char* kUndoPlace = "WriteUndoRecord";

// The record arithmetic of a pass: each run's records fetched and
// restyled, the changes noted in the undo record where one is kept, the
// records that change made storable, then each shown and stored in order.
class RecordWork : public platform::PassWork {
 public:
  RecordWork(const std::function<void(RecordBuffer&)>& restyle,
             const std::function<void()>& show, UndoWriter* undo)
      : restyle_(restyle),
        show_(show),
        undo_(undo),
        before_(platform::kRunUnits),
        after_(platform::kRunUnits) {}

  // Nothing waits for the terminal while the run's lock is held; between
  // runs, with no lock held, output held back may go.
  void RunBegins() override { quiet_.emplace(); }
  void RunEnds() override { quiet_.reset(); }

  // The number of the last record the first round read; -1 for none.
  std::int64_t last_read() const { return last_read_; }
  // Why the undo record could not take a run's changes; 0 when it could.
  const platform::Status& undo_failure() const { return undo_failure_; }

  platform::Status Work(platform::PassRun& run) override {
    const std::size_t records = run.units();
    changed_.clear();
    for (std::size_t i = 0; i < records; ++i) {
      // A check looks at the fields alone first: a record already in its
      // style, as nearly all are then, costs their bytes and no more.
      if (run.checking()) {
        platform::Status looked =
            run.FetchSpans(i, before_[i].bytes.data(), kFieldSpans);
        if (!looked.ok()) return looked;
        for (const platform::Span& span : kFieldSpans) {
          std::copy_n(before_[i].bytes.begin() + span.offset, span.length,
                      after_[i].bytes.begin() + span.offset);
        }
        restyle_(after_[i]);
        if (!FieldsDiffer(before_[i], after_[i])) continue;
      }
      platform::Status fetched = run.Fetch(i, before_[i].bytes.data());
      if (!fetched.ok()) return fetched;
      after_[i] = before_[i];
      restyle_(after_[i]);
      if (FieldsDiffer(before_[i], after_[i])) changed_.push_back(i);
    }
    const std::int64_t first =
        run.start() / static_cast<std::int64_t>(kRecordSize);
    // The run's changes are on the disk in the undo record before any of
    // them is stored.
    if (undo_ != nullptr && !changed_.empty()) {
      block_.Start(run.checking() ? 1 : 0);
      for (const std::size_t i : changed_) {
        for (int field = 0; field < kUndoFields; ++field) {
          block_.AddField(first + static_cast<std::int64_t>(i), field,
                          before_[i], after_[i]);
        }
      }
      undo_failure_ = undo_->AddRun(block_);
      if (!undo_failure_.ok()) return undo_failure_;
    }
    platform::Status prepared = run.Prepare(changed_);
    if (!prepared.ok()) return prepared;
    std::size_t next_changed = 0;
    for (std::size_t i = 0; i < records; ++i) {
      const bool changes =
          next_changed < changed_.size() && changed_[next_changed] == i;
      if (changes) ++next_changed;
      const std::int64_t number = first + static_cast<std::int64_t>(i);
      // A check shows only the records it changes again.
      if (!run.checking() || changes) {
        RecordNo = number;
        UserBase.position =
            (number + 1) * static_cast<std::int64_t>(kRecordSize);
        UserRecord = after_[i];
        show_();
      }
      if (!run.checking()) last_read_ = number;
      if (changes) {
        platform::Status stored = run.Store(
            i, before_[i].bytes.data(), after_[i].bytes.data(), kFieldSpans);
        if (!stored.ok()) return stored;
      }
      // Another process waits to open the base: the run ends with this
      // record, and the rest of it is the next run.
      if (run.Wanted()) {
        run.Done(i + 1);
        break;
      }
    }
    return platform::Ok();
  }

 private:
  const std::function<void(RecordBuffer&)>& restyle_;
  const std::function<void()>& show_;
  UndoWriter* undo_;
  std::vector<RecordBuffer> before_, after_;
  std::vector<std::size_t> changed_;
  UndoRunBlock block_;
  platform::Status undo_failure_;
  std::optional<platform::NoOutputWait> quiet_;
  std::int64_t last_read_ = -1;
};

}  // namespace

void FailOnBase(int code, const char* place, std::string reason) {
  if (reason.empty()) reason = platform::CodeReason(code);
  platform::End({code, place, {{std::string(UserBase.path), reason}}});
}

namespace {

// Where the pass failed, as the record operation that met it.
const char* PlaceOf(platform::PassStep step) {
  switch (step) {
    case platform::PassStep::kBegin: return "RewindBase";
    case platform::PassStep::kRead: return "ReadNextRecord";
    case platform::PassStep::kSize: return "BaseAtEnd";
    case platform::PassStep::kStore: break;
  }
  return "WriteBackRecord";
}

}  // namespace

void FailPassOnBase(const platform::Status& ended, platform::PassStep step) {
  FailOnBase(ended.code(), PlaceOf(step), ended.reason());
}

UserBaseFile UserBase;
RecordBuffer UserRecord;
// No record in the buffer until the first read.
std::int64_t RecordNo = -1;

const FieldLayout* FieldOfOption(const ShortString& option) {
  for (const OptionField& named : kOptionFields) {
    if (option == named.option) return &named.field;
  }
  return nullptr;
}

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

platform::Status OpenBase(const ShortString& path) {
  // Opening never ends the program, so a failure to close the earlier
  // opening is not reported; its descriptor is released either way.
  if (BaseOpen()) (void)platform::CloseFile(UserBase.file);
  // The path is kept even when the opening fails, so that a later rewind
  // tries the same file again.
  UserBase.path = path.substr(0, platform::kMaxDosNameLength);
  UserBase.position = 0;
  // A board that has the base open for writing without taking locks is
  // waited for, then refused, like one that holds a lock.
  platform::Status opened = platform::OpenExistingFile(
      UserBase.path, UserBase.file, platform::OpenWait::kLocksAndWriters);
  if (opened.ok()) RecordNo = -1;
  return opened;
}

void RewindBase() {
  RecordNo = -1;
  // Closing hands every record written so far to the file system before the
  // file is opened again.
  if (BaseOpen()) {
    const platform::Status closed = platform::CloseFile(UserBase.file);
    if (!closed.ok()) Fail(closed.code(), "RewindBase");
  }
  // A lock another process holds, or another opener, is no reason to fail
  // here: a pass waits for them where it rewrites, and a listing only reads.
  const platform::Status opened = platform::OpenExistingFile(
      UserBase.path, UserBase.file, platform::OpenWait::kLeases);
  if (!opened.ok()) Fail(opened.code(), "RewindBase", opened.reason());
  UserBase.position = 0;
}

bool BaseAtEnd() {
  if (!BaseOpen()) Fail(platform::kFileNotOpen, "BaseAtEnd");
  std::int64_t size = 0;
  const platform::Status sized = platform::FileSize(UserBase.file, size);
  if (!sized.ok()) Fail(sized.code(), "BaseAtEnd");
  return UserBase.position >= size;
}

void ReadNextRecord() {
  if (!BaseOpen()) {
    Fail(platform::kFileNotOpen, "ReadNextRecord");
  }
  std::size_t done = 0;
  const platform::Status read =
      platform::ReadAt(UserBase.file, UserBase.position,
                       UserRecord.bytes.data(), kRecordSize, done);
  if (!read.ok()) Fail(read.code(), "ReadNextRecord");
  if (done < kRecordSize) {
    Fail(platform::kDiskReadError, "ReadNextRecord");
  }
  UserBase.position += static_cast<std::int64_t>(kRecordSize);
  ++RecordNo;
}

void CloseBase() {
  if (!BaseOpen()) Fail(platform::kFileNotOpen, "CloseBase");
  const platform::Status closed = platform::CloseFile(UserBase.file);
  if (!closed.ok()) Fail(closed.code(), "CloseBase");
}

namespace {

// Ends the program with a runtime error of the undo record: the reason line
// names the record, or the folder it could not be made in.
[[noreturn]] void FailUndo(const UndoWriter& undo,
                           const platform::Status& status) {
  std::string reason = status.reason();
  if (reason.empty()) reason = platform::CodeReason(status.code());
  platform::End({status.code(), kUndoPlace, {{undo.path(), reason}}});
}

// The command that runs the pass, as the record names it.
std::string CommandLine() {
  std::string line = platform::ProgramName();
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    line += ' ';
    line += platform::ParamStr(i);
  }
  return line;
}

// Makes the pass's undo record where NAMESMITH_UNDO names a folder, before
// anything of the base is written; a folder it cannot be made in ends the
// program. False when no record is asked for.
bool BeginUndo(UndoWriter& undo) {
  const ShortString folder = platform::GetEnv("NAMESMITH_UNDO");
  if (folder.empty()) return false;
  platform::FileIdentity identity;
  platform::Status known =
      platform::TakeIdentity(UserBase.file, UserBase.path, identity);
  if (!known.ok()) Fail(known.code(), "RewindBase", known.reason());
  UndoHeader header;
  header.base = platform::FullPath(identity.host);
  header.volume = identity.volume;
  header.index = identity.index;
  const platform::Status sized =
      platform::FileSize(UserBase.file, header.base_size);
  if (!sized.ok()) Fail(sized.code(), "BaseAtEnd");
  header.began_ns = platform::WallClockNs();
  header.made_by = CommandLine();
  platform::Status begun = undo.Begin(folder, header);
  if (!begun.ok()) FailUndo(undo, begun);
  return true;
}

}  // namespace

void RecordPass(const std::function<void(RecordBuffer&)>& restyle,
                const std::function<void()>& show) {
  RewindBase();
  UndoWriter undo;
  const bool recording = BeginUndo(undo);
  RecordWork work(restyle, show, recording ? &undo : nullptr);
  platform::SharedPass pass(UserBase.file, UserBase.path, kRecordSize);
  platform::Status ended = pass.Run(work);
  if (!work.undo_failure().ok()) FailUndo(undo, work.undo_failure());
  if (!ended.ok()) FailPassOnBase(ended, pass.failed_step());
  if (recording) {
    platform::Status sealed = undo.Seal();
    if (!sealed.ok()) FailUndo(undo, sealed);
  }
  // As after the first round over the base: every record read, the last one
  // in the buffer's count; a check's records do not move it.
  RecordNo = work.last_read();
  UserBase.position =
      (work.last_read() + 1) * static_cast<std::int64_t>(kRecordSize);
}
