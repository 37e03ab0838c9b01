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
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/errorline.h"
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
  std::string reason;
  if (OpenBase("USERS.BBS", &reason) == 0) return;
  platform::ClearWindow();
  platform::SetTextColour(kWhite);
  platform::WriteLine(EliteText("ERROR: could not open USERS.BBS"));
  platform::WriteLine(
      EliteText("This program should be in same dir as the USERS.BBS"));
  platform::End({kCannotOpenBase, {}, {{UserBase.path, reason}}});
}

// Lower-cases the chosen fields of every record, showing the record number
// over row 2, and clears the screen at the end.
void PrepPass() {
  OpenUserBase();
  RecordPass([] {
    platform::MoveCursor(2, 2);
    platform::Write(
        FunText(" Please wait, reading some info! Reading RecordNo : "));
    platform::Write(RecordNo);
    CountedScan([] {
      const ShortString& option = CurrentOption();
      if (option == "/N") UserRecord.SetName(LowerCaseText(UserRecord.Name()));
      if (option == "/L")
        UserRecord.SetLocation(LowerCaseText(UserRecord.Location()));
      if (option == "/H")
        UserRecord.SetHandle(LowerCaseText(UserRecord.Handle()));
    });
  });
  platform::ClearWindow();
}

// Restyles a field in the record and shows its new text in the field's
// colour.
void RestyleAndShow(StyleFunction style, FieldLayout field, int colour) {
  const ShortString styled = style(UserRecord.Field(field));
  UserRecord.SetField(field, styled);
  platform::SetTextColour(colour);
  // What the field holds now, the styled text cut to the field's width, in
  // brackets; one write, as the three parts share their colour.
  ShortString shown = " [";
  shown.append(styled, 0, field.width);
  shown += ']';
  platform::Write(shown);
}

// Restyles the chosen fields of every record, one progress line a record.
void StylePass(StyleFunction style) {
  static const ShortString kProgressText = EliteText("Writing RecordNo");
  OpenUserBase();
  RecordPass([style] {
    platform::SetTextColour(kGreen);
    platform::Write(kProgressText);
    platform::SetTextColour(kLightGreen);
    platform::Write(" [" + std::to_string(RecordNo) + "]");
    CountedScan([style] {
      const ShortString& option = CurrentOption();
      if (option.size() != 2 || option[0] != '/') return;
      if (option[1] == 'N') RestyleAndShow(style, kNameField, kCyan);
      if (option[1] == 'L') RestyleAndShow(style, kLocationField, kLightRed);
      if (option[1] == 'H') RestyleAndShow(style, kHandleField, kLightCyan);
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
      for (char k = '1'; k <= '6'; ++k) {
        if (CurrentOption() == ShortString{'/', k}) {
          StylePass(StyleByNumber(k - '0'));
        }
      }
    });
  });
  ShowClosing();
}
