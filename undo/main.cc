// styleundo: puts back what passes of stylebatch and stylebrowse changed,
// from the undo records they keep (NAMESMITH_UNDO), or shows the records as
// text. Every record named is read and checked, and every base they name
// opened and checked to be the file its record was made on, before anything
// is written: a record cut short, damaged or of another file ends the
// program with nothing restored. Then each record's pass is put back,
// newest first, as a pass of its own over its base.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/dos.h"
#include "platform/files/newfile.h"
#include "platform/process/errorline.h"
#include "platform/process/process.h"
#include "stylekit/commandline.h"
#include "stylekit/credits.h"
#include "stylekit/cursor.h"
#include "stylekit/styles.h"
#include "undo/help.h"
#include "undo/show.h"
#include "userbase/undorecord.h"
#include "userbase/undorestore.h"
#include "userbase/userbase.h"

using namespace platform::colours;

namespace {

struct Named {
  std::string path;
  UndoRecord record;
};

// Ends the program before anything is written, saying why under the
// record's lines.
[[noreturn]] void Refuse(const std::string& subject,
                         const platform::Status& status) {
  platform::SetTextColour(kLightRed);
  platform::WriteLine("Nothing was restored.");
  std::string reason = status.reason();
  if (reason.empty()) reason = platform::CodeReason(status.code());
  CursorOn();
  platform::End({status.code(), {}, {{subject, reason}}});
}

// Every record named, read whole; the first that is not a whole undo
// record ends the program.
std::vector<Named> ReadRecords(const std::vector<std::string>& paths) {
  std::vector<Named> named;
  for (const std::string& path : paths) {
    Named one{path, {}};
    std::string bytes;
    platform::Status read = platform::ReadWholeFile(path, bytes);
    if (read.ok()) read = ReadUndoRecord(std::move(bytes), one.record);
    if (!read.ok()) {
      platform::SetTextColour(kWhite);
      platform::WriteLine("Undo record " + path);
      Refuse(path, read);
    }
    named.push_back(std::move(one));
  }
  return named;
}

std::string Count(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

void ShowCounts(const RestoreCounts& counts, std::string_view lead) {
  std::string line = std::string(lead) + " " +
                     Count(counts.restored, "field", "fields") + "; left " +
                     std::to_string(counts.left) + " changed since the pass";
  if (counts.gone > 0) {
    line += ", " + std::to_string(counts.gone) + " past the base's end";
  }
  line += "; " + std::to_string(counts.already) + " as before already.";
  platform::SetTextColour(kWhite);
  platform::WriteLine(line);
}

// A restored or left record's line: its number and the fields, as they
// stand now.
void ShowRestored(unsigned restored, unsigned left) {
  for (const auto& [fields, word, colour] :
       {std::tuple{restored, "Restored", kLightGreen},
        std::tuple{left, "Left", kYellow}}) {
    if (fields == 0) continue;
    platform::SetTextColour(colour);
    std::string line =
        std::string(word) + " RecordNo [" + std::to_string(RecordNo) + "]";
    for (int field = 0; field < kUndoFields; ++field) {
      if ((fields & (1u << field)) == 0) continue;
      const FieldLayout layout = UndoFieldLayout(field);
      line += std::string(" ") + UndoFieldName(field) + " [" +
              UserRecord.Field(layout).substr(0, layout.width) + "]";
    }
    platform::WriteLine(line);
  }
}

[[noreturn]] void Restore(std::vector<Named> records) {
  // Each base opens, and is the file of its record, before any is written.
  for (const Named& named : records) {
    const platform::Status opened = OpenBaseOfRecord(named.record.header);
    if (!opened.ok()) {
      ShowHeading(named.path, named.record, false);
      Refuse(named.record.header.base, opened);
    }
    CloseBase();
  }
  // The newest pass first: an older one's changes lie under it.
  std::stable_sort(records.begin(), records.end(),
                   [](const Named& a, const Named& b) {
                     return a.record.header.began_ns > b.record.header.began_ns;
                   });
  RestoreCounts total;
  for (const Named& named : records) {
    ShowHeading(named.path, named.record, false);
    const platform::Status opened = OpenBaseOfRecord(named.record.header);
    if (!opened.ok()) {
      CursorOn();
      platform::End({opened.code(),
                     "OpenBase",
                     {{named.record.header.base, opened.reason()}}});
    }
    const RestoreCounts counts = RestorePass(named.record, ShowRestored);
    ShowCounts(counts, "Restored");
    total.restored += counts.restored;
    total.left += counts.left;
    total.gone += counts.gone;
    total.already += counts.already;
  }
  if (records.size() > 1) {
    platform::WriteLine();
    ShowCounts(total, "In all, restored");
  }
  CursorOn();
  platform::End({});
}

[[noreturn]] void Show(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const std::vector<Named> one = ReadRecords({path});
    ShowHeading(path, one[0].record, true);
    ShowChanges(one[0].record);
  }
  CursorOn();
  platform::End({});
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetCommandLine(argc, argv);
  // The records are named as the system passes them, each whole, blanks
  // and all.
  std::vector<std::string> arguments;
  const std::vector<std::string> given = platform::ProgramArguments(argc, argv);
  for (std::size_t i = 1; i < given.size(); ++i) {
    for (std::string& name : platform::FilesNamed(given[i])) {
      arguments.push_back(std::move(name));
    }
  }
  const std::string first = arguments.empty() ? "" : arguments[0];
  const bool show = UpperKey(ShortString(first)) == "/S";
  if (show) arguments.erase(arguments.begin());
  if (IsHelpTextRequest(first) || IsHelpRequest(ShortString(first)) ||
      arguments.empty()) {
    platform::PrintLineAndEnd(kHelpText);
  }
  if (IsVersionRequest(first)) {
    platform::PrintLineAndEnd("styleundo " + std::string(kVersion));
  }
  platform::StartProgram(argc, argv);
  platform::ClearWindow();
  if (show) Show(arguments);
  Restore(ReadRecords(arguments));
}
