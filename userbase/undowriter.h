// The undo record a pass keeps on the disk as it goes (undorecord.h has
// the format), in a folder of the sysop's choosing: made new before the
// pass writes anything of the base, each run's changes flushed to it before
// the run stores anything, and its end added once the pass has ended well.
// A pass stopped in any way leaves a record of every change it stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/files/dosfile.h"
#include "platform/files/newfile.h"
#include "userbase/undorecord.h"

// The file's name in its folder: the base's folder and file names and the
// local time the pass began, with a number that keeps two passes of one
// second apart: "board-USERS.BBS-20260317-142501-001.undo". Bytes other
// than letters, digits, '.', '_' and '-' are '_'.
std::string UndoFileName(std::string_view base, const platform::CivilTime& at,
                         int sequence);

class UndoWriter {
 public:
  UndoWriter() = default;
  ~UndoWriter();
  UndoWriter(const UndoWriter&) = delete;
  UndoWriter& operator=(const UndoWriter&) = delete;

  // Makes the record in the host folder `folder`, under the first free name
  // for the base and the time (never over a file that is there), and puts
  // its header on the disk. On failure (no such folder, one this user may
  // not write, a full disk) nothing is left in the folder, and `path` names
  // the folder.
  platform::Status Begin(std::string_view folder, const UndoHeader& header);
  // The changes of one run, on the disk when it returns 0.
  platform::Status AddRun(UndoRunBlock& run);
  // The record's end, after the pass ended well; the file is closed.
  platform::Status Seal();

  // The record's path, or the folder's before it was made.
  const std::string& path() const { return path_; }

 private:
  platform::DosFile file_;
  std::string path_;
  std::int64_t end_ = 0;
  std::uint64_t changes_ = 0;
  std::uint32_t runs_ = 0;
};
