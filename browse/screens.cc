#include "browse/screens.h"

#include <string_view>

#include "platform/console/console.h"
#include "platform/console/dos.h"
#include "stylekit/credits.h"
#include "stylekit/cursor.h"
#include "stylekit/styles.h"

using namespace platform::colours;

namespace {

// Each field's column, and the header's title over it.
struct FieldPlace {
  FieldLayout field;
  int column;
  const char* title;
};
constexpr FieldPlace kFieldPlaces[] = {
    {kNameField, 3, "NaMe"},
    {kLocationField, 28, "LoCaTioN"},
    {kHandleField, 54, "HaNDLe"},
};

const FieldPlace& PlaceOf(FieldLayout field) {
  for (const FieldPlace& place : kFieldPlaces) {
    if (place.field.offset == field.offset) return place;
  }
  return kFieldPlaces[0];
}

const char* FieldTitle(FieldLayout field) { return PlaceOf(field).title; }

}  // namespace

int FieldColumn(FieldLayout field) { return PlaceOf(field).column; }

namespace {

using namespace std::string_view_literals;
using platform::MoveCursor;
using platform::SetTextColour;
using platform::Write;
using platform::WriteLine;

// Twelve blanks, the title with the code page 437 beta sign (0xE1), the
// credit, and blanks to the full length: 79 characters at start-up, 77 on
// the usage and closing screens.
constexpr std::string_view kStartBanner =
    "            Namesmith v 1.20\xE1 - restyles the names of your callers"
    "             "sv;
constexpr std::string_view kBanner = kStartBanner.substr(0, 77);
static_assert(kStartBanner.size() == 79);
static_assert(kStartBanner.substr(12, kTitleAndCredit.size()) ==
              kTitleAndCredit);
static_assert(kBanner.substr(12 + kTitleAndCredit.size())
                  .find_first_not_of(' ') == std::string_view::npos);

constexpr std::string_view kClosingLast =
    "                                                              "sv;
static_assert(kClosingLast.size() == 62);

struct UsageLine {
  int colour;
  StyleFunction style;  // nullptr: written as it stands
  std::string_view text;
};

// Lines 12 and 13 wrap in the 74-column window; their 16 blanks put the
// second half in column 11, under the text of the row above.
constexpr UsageLine kUsageLines[] = {
    {kLightRed + kBlink, EliteText2, "No options given!"},
    {kLightRed + kBlink, nullptr, ""},
    {kWhite, EliteText2, "Usage: "},
    {kWhite, EliteText, "/N to display the Names"},
    {kWhite, EliteText, "/H to display the Handles"},
    {kWhite, EliteText, "/L to display the Locations"},
    {kWhite, EliteText, "/C to change the style"},
    {kWhite, nullptr, ""},
    {kYellow, EliteText, "Examples:"},
    {kYellow, EliteText,
     "/N        will display the Names in the style you select."},
    {kYellow, EliteText,
     "/N /H     will display the Names and Handle in the style you select."},
    {kYellow, EliteText,
     "/N /L /H  will display the Names, Handles and Locations in the style"
     "                you select."},
    {kYellow, EliteText,
     "/C        will change the Name, Handle and Location in the style you"
     "                choose from the menu after you select Y or N."},
};
static_assert(kUsageLines[9].text.size() == 57 &&
              kUsageLines[10].text.size() == 68 &&
              kUsageLines[11].text.size() == 95 &&
              kUsageLines[12].text.size() == 129);

void PutAt(int column, int row, char box) {
  MoveCursor(column, row);
  Write(std::string_view(&box, 1));
}

void HorizontalLine(int row) {
  for (int column = 2; column <= 79; ++column) PutAt(column, row, '\xC4');
}

// The top and left edges of a box of the window's full width, rows 1 to
// `bottom` of the window, in light blue.
void LitEdges(int bottom) {
  SetTextColour(kLightBlue);
  PutAt(1, 1, '\xDA');
  for (int row = 2; row < bottom; ++row) PutAt(1, row, '\xB3');
  PutAt(1, bottom, '\xC0');
  HorizontalLine(1);
}

// The right and bottom edges of the same box, in black.
void ShadowEdges(int bottom) {
  SetTextColour(kBlack);
  PutAt(80, 1, '\xBF');
  for (int row = 2; row < bottom; ++row) PutAt(80, row, '\xB3');
  PutAt(80, bottom, '\xD9');
  HorizontalLine(bottom);
}

// The 77-character banner on header row 2, columns 2-78. The row is cleared
// on its own; the banner is then written in a window one row taller so that
// its last character, which moves the cursor on to the next row, does not
// scroll it away. Nothing is written on that second row.
void ShowBanner() {
  platform::SetWindow(2, 2, 78, 2);
  platform::ClearWindow();
  SetTextColour(kWhite);
  platform::ClearToEndOfRow();
  platform::SetWindow(2, 2, 78, 3);
  Write(EliteText2(ShortString(kBanner)));
}

}  // namespace

void DrawFrame() {
  platform::ClearWindow();
  platform::SetBackground(kBlue);
  SetTextColour(kWhite);
  platform::SetWindow(1, 1, 80, 4);
  platform::ClearWindow();
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    const ShortString option = UpperKey(platform::ParamStr(i));
    if (const FieldLayout* field = FieldOfOption(option)) {
      MoveCursor(FieldColumn(*field), 2);
      Write(FieldTitle(*field));
    }
  }

  // Header box, screen rows 1-3: bottom and right edges black, top and left
  // light blue, as if lit from the top left.
  ShadowEdges(3);
  LitEdges(3);
  // List frame, screen rows 4-21, in the same colours.
  platform::SetWindow(1, 4, 80, 24);
  platform::ClearWindow();
  LitEdges(18);
  ShadowEdges(18);

  platform::SetWindow(1, 4, 78, 25);
}

void ShowStartBanner() {
  platform::SetWindow(1, 1, 80, 4);
  SetTextColour(kLightRed);
  MoveCursor(2, 2);
  Write(EliteText2(ShortString(kStartBanner)));
}

void ShowUsage() {
  ShowBanner();
  platform::SetWindow(4, 5, 77, 19);
  platform::ClearWindow();
  for (const UsageLine& line : kUsageLines) {
    SetTextColour(line.colour);
    const ShortString text = line.style ? line.style(ShortString(line.text))
                                        : ShortString(line.text);
    // The last line ends in the window's last row; a line end there would
    // scroll the first line out of sight while the key is awaited.
    if (&line == &kUsageLines[std::size(kUsageLines) - 1]) {
      Write(text);
    } else {
      WriteLine(text);
    }
  }
  platform::ReadKey();
  ShowClosing();
}

void ShowClosing() {
  platform::ClearWindow();
  DrawFrame();
  ShowBanner();
  platform::SetWindow(5, 5, 77, 18);
  platform::ClearWindow();
  SetTextColour(kLightRed);
  WriteLine(EliteText(ShortString(kClosingInformation)));
  WriteLine();
  SetTextColour(kWhite);
  WriteLine(EliteText(ShortString(kClosingHeading)));
  WriteLine();
  SetTextColour(kCyan);
  for (std::string_view board : kClosingBoards)
    WriteLine(EliteText(ShortString(board)));
  WriteLine(EliteText(ShortString(kClosingLast)));

  SetTextColour(kLightBlue);
  platform::SetWindow(1, 22, 80, 25);
  platform::SetBackground(kBlack);
  platform::ClearWindow();
  CursorOn();
  platform::End({});
}
