#include "userbase/undowriter.h"

#include <cstdio>

#include "platform/base/doscodes.h"

namespace {

// The passes of one second that can each have a record of their own.
constexpr int kSequences = 999;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A part of a path as a piece of a file name: at most 32 bytes, each that
// a name may hold anywhere kept, the rest '_'.
std::string NamePiece(std::string_view part) {
  std::string piece;
  for (const char c : part.substr(0, 32)) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                       c == '-';
    piece += plain ? c : '_';
  }
  return piece;
}

}  // namespace

std::string UndoFileName(std::string_view base, const platform::CivilTime& at,
                         int sequence) {
  std::size_t end = base.size();
  while (end > 0 && IsSeparator(base[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !IsSeparator(base[start - 1])) --start;
  const std::string_view file = base.substr(start, end - start);
  std::size_t folder_end = start;
  while (folder_end > 0 && IsSeparator(base[folder_end - 1])) --folder_end;
  std::size_t folder_start = folder_end;
  while (folder_start > 0 && !IsSeparator(base[folder_start - 1])) {
    --folder_start;
  }
  std::string folder =
      NamePiece(base.substr(folder_start, folder_end - folder_start));
  // A drive ("C:") is no folder's name.
  if (!folder.empty() && folder_end > 0 && base[folder_end - 1] == ':') {
    folder.clear();
  }
  char when[48];
  std::snprintf(when, sizeof when, "%04d%02d%02d-%02d%02d%02d-%03d", at.year,
                at.month, at.day, at.hour, at.minute, at.second,
                sequence % 1000);
  std::string name;
  if (!folder.empty()) name = folder + "-";
  name += NamePiece(file);
  name += '-';
  name += when;
  name += ".undo";
  return name;
}

UndoWriter::~UndoWriter() {
  if (file_.IsOpen()) (void)platform::CloseFile(file_);
}

platform::Status UndoWriter::Begin(std::string_view folder,
                                   const UndoHeader& header) {
  const platform::CivilTime at =
      platform::LocalTime(header.began_ns / 1000000000);
  const std::string start = UndoStart(header);
  platform::Status made;
  for (int sequence = 1; sequence <= kSequences; ++sequence) {
    made = platform::CreateNewFile(
        folder, UndoFileName(header.base, at, sequence), start, file_, path_);
    if (made.code() != platform::kFileExists) break;
  }
  if (!made.ok()) {
    path_ = folder;
    return made;
  }
  end_ = static_cast<std::int64_t>(start.size());
  changes_ = 0;
  runs_ = 0;
  return platform::Ok();
}

platform::Status UndoWriter::AddRun(UndoRunBlock& run) {
  const std::uint32_t changes = run.changes();
  const std::string_view block = run.Framed();
  platform::Status written = platform::WriteNewFileAt(file_, end_, block);
  if (written.ok()) written = platform::SyncNewFile(file_);
  if (!written.ok()) return written;
  end_ += static_cast<std::int64_t>(block.size());
  changes_ += changes;
  ++runs_;
  // The tally counts the block once it is on the disk; flushed with the
  // next block, or never needed: a whole block past the tally is read as
  // the last one.
  return platform::WriteNewFileAt(
      file_, kUndoTallyOffset,
      UndoTally(static_cast<std::uint64_t>(end_), false));
}

platform::Status UndoWriter::Seal() {
  const std::string block = UndoEndBlock(changes_, runs_);
  platform::Status written = platform::WriteNewFileAt(file_, end_, block);
  if (written.ok()) written = platform::SyncNewFile(file_);
  if (written.ok()) {
    end_ += static_cast<std::int64_t>(block.size());
    written = platform::WriteNewFileAt(
        file_, kUndoTallyOffset,
        UndoTally(static_cast<std::uint64_t>(end_), true));
  }
  if (written.ok()) written = platform::SyncNewFile(file_);
  const platform::Status closed = platform::CloseFile(file_);
  if (written.ok() && !closed.ok()) written = closed;
  return written;
}
