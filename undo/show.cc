/*
 * Turns an undo record already read into coloured console lines, changing neither the record nor
 * the base. ShowHeading draws on the header and the flags for how the pass ended; ShowChanges
 * passes both sides of each change through FieldText. The last colour set stays in force, so
 * callers set their own before they write.
 */
#include "undo/show.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/files/newfile.h"

using namespace platform::colours;

namespace {

std::string TimeText(std::int64_t ns) {
  // Whole seconds only: 1999999999 ns counts as second 1. The time is local to the machine that
  // shows the record.
  const platform::CivilTime at = platform::LocalTime(ns / 1000000000);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", at.year,
                at.month, at.day, at.hour, at.minute, at.second);
  return text;
}

// A field's text from its bytes in a change: as many characters as its
// length byte says, within the field; a length byte past the field's width
// is told.
std::string FieldText(std::string_view bytes, int field) {
  // Needs at least the length byte in `bytes`. Unsigned, so that a byte of 200 is not read as a
  // negative number.
  const auto length = static_cast<std::uint8_t>(bytes[0]);
  const std::size_t width = UndoFieldLayout(field).width;
  std::string text = "[";
  // With a width of 25, a length byte of 200 shows 25 characters, then "(length byte 200)".
  text += bytes.substr(1, std::min<std::size_t>(length, width));
  text += "]";
  if (length > width) text += " (length byte " + std::to_string(length) + ")";
  return text;
}

}  // namespace

void ShowHeading(const std::string& path, const UndoRecord& record,
                 bool in_full) {
  const UndoHeader& header = record.header;
  platform::SetTextColour(kWhite);
  platform::WriteLine("Undo record " + path);
  platform::SetTextColour(kLightGray);
  platform::WriteLine(
      "  " + header.made_by + ", " + TimeText(header.began_ns) + ", " +
      (record.sealed ? "ended well" : "stopped before its end"));
  std::string base = "  base " + header.base;
  // Integer division leaves a partial record at the base's end out of the count.
  if (in_full) {
    base += " (volume " + std::to_string(header.volume) + ", file " +
            std::to_string(header.index) + "), " +
            std::to_string(header.base_size /
                           static_cast<std::int64_t>(kRecordSize)) +
            " records when the pass began";
  }
  platform::WriteLine(base);
  if (record.last_run_cut) {
    platform::WriteLine(
        "  the pass ended while it wrote a run's changes; that run stored "
        "nothing");
  }
}

void ShowChanges(const UndoRecord& record) {
  // A field the pass changed twice appears twice, and counts twice in the total.
  for (const UndoChange& change : record.changes) {
    platform::SetTextColour(kLightCyan);
    platform::WriteLine("RecordNo [" + std::to_string(change.record) + "] " +
                        UndoFieldName(change.field));
    platform::SetTextColour(kWhite);
    platform::WriteLine("  before " +
                        FieldText(record.Before(change), change.field));
    platform::SetTextColour(kLightGray);
    platform::WriteLine("  after  " +
                        FieldText(record.After(change), change.field));
  }
  platform::SetTextColour(kWhite);
  platform::WriteLine(
      std::to_string(record.changes.size()) +
      (record.changes.size() == 1 ? " change in " : " changes in ") +
      std::to_string(record.runs) + (record.runs == 1 ? " run." : " runs."));
}
