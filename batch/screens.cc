#include "batch/screens.h"

#include <string_view>

#include "platform/console/console.h"
#include "platform/console/dos.h"
#include "stylekit/credits.h"
#include "stylekit/cursor.h"
#include "stylekit/styles.h"

using namespace platform::colours;

namespace {

using namespace std::string_view_literals;

// The banner of both screens: the title and its credit.
constexpr std::string_view kBanner = kTitleAndCredit;

struct UsageLine {
  // Counted in the window current at the call, as ShowUsage sets none of its own.
  int row;
  int colour;
  StyleFunction style;
  std::string_view text;
};

// The third example is one text that wraps: its first 77 characters fill
// row 18 from column 4, and "you select." lands in column 19 of row 19,
// under "will".
const UsageLine kUsageLines[] = {
    {4, kLightRed + kBlink, EliteText2, "No options given!"},
    {6, kWhite, EliteText2, "Usage: "},
    {7, kWhite, EliteText, "/x to select the font (x = Number)"},
    {8, kWhite, EliteText, "/N to display the Names"},
    {9, kWhite, EliteText, "/H to display the Handles"},
    {10, kWhite, EliteText, "/L to display the Locations"},
    {12, kWhite, EliteText, "/C to change the style"},
    {15, kLightBlue, EliteText, "Examples:"},
    {16, kLightBlue, EliteText,
     "/x /N /C       will change the Names in the style you select."},
    {17, kLightBlue, EliteText,
     "/x /N /H /C    will change the Names and Handle in the style you "
     "select."},
    {18, kLightBlue, EliteText,
     "/x /N /L /H /C will change the Names, Handles and Locations in the "
     "style                       you select."},
};

}  // namespace

void ShowUsage() {
  platform::ClearWindow();
  platform::SetTextColour(kLightCyan);
  platform::SetBackground(kDarkGray);
  // The second clear paints the window in the background just set, which the first came too early
  // to use.
  platform::ClearWindow();
  platform::MoveCursor(1, 2);
  platform::Write(EliteText2(ShortString(kBanner)));
  for (const UsageLine& line : kUsageLines) {
    platform::SetTextColour(line.colour);
    platform::MoveCursor(4, line.row);
    platform::WriteLine(line.style(ShortString(line.text)));
  }
  platform::ReadKey();
  ShowClosing();
}

void ShowClosing() {
  platform::ClearWindow();
  platform::SetTextColour(kWhite);
  platform::SetWindow(2, 2, 78, 3);
  platform::ClearToEndOfRow();
  platform::Write(EliteText2(ShortString(kBanner)));
  // No cursor move follows, so the text starts at the top of this 14-row window. Four lines before
  // the boards and a blank after them leave room for eight boards, if none wraps, before it
  // scrolls.
  platform::SetWindow(2, 5, 78, 18);
  platform::SetTextColour(kLightRed);
  platform::WriteLine(EliteText(ShortString(kClosingInformation)));
  platform::WriteLine();
  platform::SetTextColour(kWhite);
  platform::WriteLine(EliteText(ShortString(kClosingHeading)));
  platform::WriteLine();
  platform::SetTextColour(kCyan);
  for (std::string_view board : kClosingBoards) {
    platform::WriteLine(EliteText(ShortString(board)));
  }
  platform::WriteLine();
  CursorOn();
  // Must not return: both screens are declared noreturn, and ShowUsage relies on this call too.
  platform::End({});
}
