#include "batch/screens.h"

#include <string_view>

#include "platform/console.h"
#include "platform/dos.h"
#include "stylekit/cursor.h"
#include "stylekit/styles.h"

namespace {

using namespace std::string_view_literals;

// The title ends in the code page 437 beta sign (0xE1).
constexpr std::string_view kBanner =
    "Namesmith v 1.20\xE1 - restyles the names of your callers"sv;

// The closing screen's information and list lines share one grid of
// columns 12, 16, 21, 8 and 6 characters wide; in the information line one
// phrase takes the first two.
constexpr std::string_view kInformation =
    "Sysop and board name        Phone number         Speed   Hours "sv;
constexpr std::string_view kHeading = "Support boards, open to every caller"sv;
constexpr std::string_view kBoards[] = {
    "Mara Quill  Lantern Point   +1-555-0142          33600   24h   "sv,
    "Otto Brenn  Harbour Lights  +1-555-0177          28800   22-06 "sv,
    "Ines Varga  The Iron Gate   +1-555-0103          14400   24h   "sv,
    "Teo Lind    Northwind       +1-555-0168          57600   20-08 "sv,
};
static_assert(kInformation.size() == 63);
static_assert(kHeading.size() == 36);
static_assert(kBoards[0].size() == 63 && kBoards[1].size() == 63 &&
              kBoards[2].size() == 63 && kBoards[3].size() == 63);

struct UsageLine {
  int row;
  int colour;
  StyleFunction style;
  std::string_view text;
};

// The third example is one text that wraps: its first 77 characters fill
// row 18 from column 4, and "you select." lands in column 19 of row 19,
// under "will".
const UsageLine kUsageLines[] = {
    {4, 140, EliteText2, "No options given!"},
    {6, 15, EliteText2, "Usage: "},
    {7, 15, EliteText, "/x to select the font (x = Number)"},
    {8, 15, EliteText, "/N to display the Names"},
    {9, 15, EliteText, "/H to display the Handles"},
    {10, 15, EliteText, "/L to display the Locations"},
    {12, 15, EliteText, "/C to change the style"},
    {15, 9, EliteText, "Examples:"},
    {16, 9, EliteText,
     "/x /N /C       will change the Names in the style you select."},
    {17, 9, EliteText,
     "/x /N /H /C    will change the Names and Handle in the style you "
     "select."},
    {18, 9, EliteText,
     "/x /N /L /H /C will change the Names, Handles and Locations in the "
     "style                       you select."},
};

}  // namespace

void ShowUsage() {
  platform::ClearWindow();
  platform::SetTextColour(11);
  platform::SetBackground(8);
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
  platform::SetTextColour(15);
  platform::SetWindow(2, 2, 78, 3);
  platform::ClearToEndOfRow();
  platform::Write(EliteText2(ShortString(kBanner)));
  platform::SetWindow(2, 5, 78, 18);
  platform::SetTextColour(12);
  platform::WriteLine(EliteText(ShortString(kInformation)));
  platform::WriteLine();
  platform::SetTextColour(15);
  platform::WriteLine(EliteText(ShortString(kHeading)));
  platform::WriteLine();
  platform::SetTextColour(3);
  for (std::string_view board : kBoards) {
    platform::WriteLine(EliteText(ShortString(board)));
  }
  platform::WriteLine();
  CursorOn();
  platform::Halt(251);
}
