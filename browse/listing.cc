#include "browse/listing.h"

#include <optional>
#include <string_view>

#include "browse/change.h"
#include "browse/screens.h"
#include "platform/console/console.h"
#include "platform/console/dos.h"
#include "stylekit/styles.h"
#include "userbase/userbase.h"

using namespace platform::colours;

namespace {

using namespace std::string_view_literals;
using platform::MoveCursor;
using platform::SetTextColour;
using platform::Write;
using platform::WriteLine;

constexpr char kEnter = 13;
constexpr char kEscape = 27;

constexpr std::string_view kSample = "Sample User Name like \"Amazing User\""sv;
static_assert(kSample.size() == 36);

// Where a parameter shows its field in the listing; none for a parameter
// that names no field.
struct ShownField {
  FieldLayout field;
  // Matches the column of the field's heading in DrawFrame.
  int column;
};
std::optional<ShownField> ShownFieldOfOption(const ShortString& option) {
  const FieldLayout* field = FieldOfOption(option);
  if (field == nullptr) return std::nullopt;
  return ShownField{*field, FieldColumn(*field)};
}

// The menu number of a style that Selection names, or 0.
int SelectedStyle() {
  return Selection.size() == 1 ? StyleNumberOfKey(Selection[0]) : 0;
}

}  // namespace

void ChooseStyle() {
  DrawFrame();
  platform::SetWindow(8, 5, 77, 18);
  platform::ClearWindow();
  SetTextColour(kYellow);
  WriteLine(FunText("Choose an example font..."));
  SetTextColour(kWhite);
  WriteLine();
  for (const StyleEntry& style : kStyles) {
    Write(style.menu_label);
    WriteLine(style.apply(ShortString(kSample)));
  }
  WriteLine("[7] Normal         : Read from the USERS.BBS");
  WriteLine(EliteText("[ESC]              : Exit"));
  WriteLine();
  WriteLine(EliteText("Remember: text in white is the original text!"));
  SetTextColour(kLightGray);
  Write(EliteText("          text in gray is the text to be changed"));
  SetTextColour(kWhite);
  Selection = ShortString(1, static_cast<char>(platform::ReadKey()));
}

void BrowseUsers() {
  for (;;) {
    if (BaseAtEnd()) {
      // An empty base never reaches the ESC test below; ESC still ends the
      // program there, as it does for a base that holds records.
      if (UpperKey(Selection) == ShortString(1, kEscape)) {
        ShowClosing();
      }
      return;
    }
    ReadNextRecord();
    RowCounter += 2;
    if (UpperKey(Selection) == ShortString(1, kEscape)) ShowClosing();

    const int style = SelectedStyle();
    for (int i = 1; i <= platform::ParamCount(); ++i) {
      const ShortString option = UpperKey(platform::ParamStr(i));
      const std::optional<ShownField> shown = ShownFieldOfOption(option);
      SetTextColour(kWhite);
      if (shown) {
        MoveCursor(shown->column, RowCounter);
        Write(UserRecord.Field(shown->field));
      }
      SetTextColour(kLightGray);
      if (style != 0) {
        if (shown) {
          MoveCursor(shown->column, RowCounter + 1);
          Write(StyleByNumber(style)(UserRecord.Field(shown->field)));
        } else if (option == "/C") {
          ChangeFields(style);
        }
      } else if (Selection == "7" && shown) {
        MoveCursor(shown->column, RowCounter + 1);
        Write(UserRecord.Field(shown->field));
      }
    }
    PagePrompt();
  }
}

void PagePrompt() {
  if (RowCounter != 16) return;
  SetTextColour(kYellow);
  MoveCursor(1, RowCounter + 3);
  WriteLine(EliteText(
      "             Press Enter to continue, or something else to quit"));
  LastKey = UpperKey(ShortString(1, static_cast<char>(platform::ReadKey())))[0];
  if (BaseAtEnd()) EndOfBase();
  if (LastKey != kEnter) {
    RewindBase();
    ChooseStyle();
  }
  RowCounter = 0;
  platform::ClearWindow();
  SetTextColour(kWhite);
  DrawFrame();
}

void EndOfBase() {
  WriteLine();
  SetTextColour(kWhite + kBlink);
  WriteLine("                               End of the user Base");
  platform::ReadKey();
  RewindBase();
}
