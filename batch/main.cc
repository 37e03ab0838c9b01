// stylebatch: restyles the Name, Location and Handle of every caller in the
// USERS.BBS of the current directory, in the style and fields named on the
// command line, showing each rewritten field as it goes.
//
// Which passes run is decided by scans over the parameters that all step the
// one position ParamCursor. A pass over a base that holds records runs a
// record scan for every record, which leaves ParamCursor on the last
// parameter and so ends the scans around it: that is how "/x /N /C" styles
// the Names once and stops, as the usage screen promises.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/help.h"
#include "batch/screens.h"
#include "platform/console/console.h"
#include "platform/console/dos.h"
#include "platform/process/errorline.h"
#include "stylekit/commandline.h"
#include "stylekit/credits.h"
#include "stylekit/styles.h"
#include "userbase/userbase.h"

using namespace platform::colours;

namespace {

using platform::ParamCount;
using platform::ParamStr;

// The one parameter position every scan steps. Kept wider than the 16 bits
// of a DOS command line's scans so that a long Unix command line (more than
// 65,535 words) cannot wrap it and make a scan run forever.
std::uint32_t ParamCursor = 0;

// The counted loop every scan makes: positions 1 to the number of
// parameters, taken when the scan starts. It tests ParamCursor as the body
// left it, so a nested scan that ran ends this one too.
template <typename Body>
void CountedScan(Body body) {
  const auto count = static_cast<std::uint32_t>(ParamCount());
  if (count < 1) return;
  ParamCursor = 1;
  for (;;) {
    body();
    if (ParamCursor == count) return;
    ++ParamCursor;
  }
}

// The parameter at ParamCursor after UpperKey. The command line never
// changes during a run, so each parameter is upper-cased once, not once a
// record.
const ShortString& CurrentOption() {
  static const std::vector<ShortString> options = [] {
    std::vector<ShortString> upper;
    for (int i = 1; i <= ParamCount(); ++i)
      upper.push_back(UpperKey(ParamStr(i)));
    return upper;
  }();
  static const ShortString none;
  return ParamCursor >= 1 && ParamCursor <= options.size()
             ? options[ParamCursor - 1]
             : none;
}

// The exit code when USERS.BBS cannot be opened in the current directory.
constexpr int kCannotOpenBase = 200;

void OpenUserBase() {
  const platform::Status opened = OpenBase("USERS.BBS");
  if (opened.ok()) return;
  platform::ClearWindow();
  platform::SetTextColour(kWhite);
  platform::WriteLine(EliteText("ERROR: could not open USERS.BBS"));
  platform::WriteLine(
      EliteText("This program should be in same dir as the USERS.BBS"));
  platform::End({kCannotOpenBase, {}, {{UserBase.path, opened.reason()}}});
}

// Lower-cases the chosen fields of every record, showing the record number
// over row 2, and clears the screen at the end.
void PrepPass() {
  static const ShortString kProgressText =
      FunText(" Please wait, reading some info! Reading RecordNo : ");
  OpenUserBase();
  RecordPass(
      [](RecordBuffer& record) {
        CountedScan([&record] {
          if (const FieldLayout* field = FieldOfOption(CurrentOption())) {
            record.SetField(*field, LowerCaseText(record.Field(*field)));
          }
        });
      },
      [] {
        platform::MoveCursor(2, 2);
        platform::Write(kProgressText);
        platform::Write(RecordNo);
      });
  platform::ClearWindow();
}

// The colour each field's text is shown in on a progress line.
int FieldColour(FieldLayout field) {
  if (field.offset == kNameField.offset) return kCyan;
  if (field.offset == kLocationField.offset) return kLightRed;
  return kLightCyan;
}

// Shows a field's text as the record holds it, in brackets, in the field's
// colour; one write, as the three parts share their colour.
void ShowField(FieldLayout field) {
  platform::SetTextColour(FieldColour(field));
  ShortString shown = " [";
  shown += UserRecord.Field(field).substr(0, field.width);
  shown += ']';
  platform::Write(shown);
}

// Restyles the chosen fields of every record, one progress line a record
// showing the fields as restyled.
void StylePass(StyleFunction style) {
  static const ShortString kProgressText = EliteText("Writing RecordNo");
  OpenUserBase();
  RecordPass(
      [style](RecordBuffer& record) {
        CountedScan([&record, style] {
          if (const FieldLayout* field = FieldOfOption(CurrentOption())) {
            record.SetField(*field, style(record.Field(*field)));
          }
        });
      },
      [] {
        platform::SetTextColour(kGreen);
        platform::Write(kProgressText);
        platform::SetTextColour(kLightGreen);
        platform::Write(" [" + std::to_string(RecordNo) + "]");
        CountedScan([] {
          if (const FieldLayout* field = FieldOfOption(CurrentOption())) {
            ShowField(*field);
          }
        });
        platform::WriteLine();
      });
}

}  // namespace

int main(int argc, char** argv) {
  // The usage and the version, asked the Unix way, are answered before the
  // screen or any file is touched.
  platform::SetCommandLine(argc, argv);
  if (IsHelpTextRequest(platform::ParamStr(1))) {
    platform::PrintLineAndEnd(kHelpText);
  }
  if (IsVersionRequest(platform::ParamStr(1))) {
    platform::PrintLineAndEnd("stylebatch " + std::string(kVersion));
  }
  platform::StartProgram(argc, argv);
  if (IsHelpRequest(ParamStr(1))) ShowUsage();

  OpenUserBase();
  platform::ClearWindow();
  CountedScan([] {
    if (CurrentOption() == "/C") {
      PrepPass();
      return;
    }
    CountedScan([] {
      // Each test reads the parameter afresh: a pass may have moved
      // ParamCursor, so a higher style number is then looked for at the
      // position the pass left.
      for (const StyleEntry& style : kStyles) {
        if (CurrentOption() == ShortString{'/', char('0' + style.number)}) {
          StylePass(style.apply);
        }
      }
    });
  });
  ShowClosing();
}
