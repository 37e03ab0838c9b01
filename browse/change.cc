#include "browse/change.h"

#include <string_view>
#include <vector>

#include "browse/screens.h"
#include "browse/state.h"
#include "platform/console/console.h"
#include "stylekit/styles.h"

using namespace platform::colours;

namespace {

using platform::MoveCursor;
using platform::Write;

struct QuestionBlock {
  FieldLayout field;
  std::string_view question;
  std::string_view progress;
};
constexpr QuestionBlock kBlocks[] = {
    {kNameField, "Change the Name font ?", " Changing RecordNo : "},
    {kLocationField, "Change the Location font ?", "Changing RecordNo : "},
    {kHandleField, "Change the Handle font ?", " Changing RecordNo : "},
};

void ShowProgress(const ShortString& text) {
  MoveCursor(42, 2);
  Write(text);
  Write(RecordNo);
}

}  // namespace

namespace {

// The fields restyled so far in this change, and their style: each later
// pass keeps them in it too. On a base nobody else writes that changes
// nothing; beside a board that wrote back a record it read before an
// earlier field's pass, the later pass (and its checks) restyles that field
// again, so that the closing screen's 251 holds for every field confirmed.
struct Restyled {
  StyleFunction style = nullptr;
  std::vector<FieldLayout> fields;

  void Keep(RecordBuffer& record) const {
    for (const FieldLayout& field : fields) {
      record.SetField(field, style(record.Field(field)));
    }
  }
};
Restyled g_restyled;

}  // namespace

void LowerFieldPass(FieldLayout field) {
  static const ShortString kProgressText = FunText(" Reading RecordNo : ");
  RecordPass(
      [field](RecordBuffer& record) {
        record.SetField(field, LowerCaseText(record.Field(field)));
        g_restyled.Keep(record);
      },
      [] { ShowProgress(kProgressText); });
  RewindBase();
}

void ChangeFields(int style) {
  const StyleEntry& rule = *StyleEntryByNumber(style);
  const StyleFunction transform = rule.apply;

  platform::SetWindow(2, 2, 78, 2);
  platform::ClearWindow();
  platform::SetTextColour(kLightRed + kBlink);
  Write(rule.header(
      ShortString("                                Changing Fonts!")));

  platform::SetWindow(2, 5, 78, 18);
  for (const QuestionBlock& block : kBlocks) {
    RewindBase();
    platform::ClearWindow();
    platform::SetTextColour(kWhite);
    MoveCursor(2, 2);
    Write(transform(ShortString(block.question)));
    // A yes is a y typed as a keystroke of its own. Any other y (one of
    // keys that came at once, as a paste or a reply's tail brings them, or
    // the second code of Alt+2's 0 and 121) is passed over, and the
    // question waits on for the sysop's own answer; every other key is no.
    platform::KeyPress answer;
    do {
      answer = platform::ReadKeyPress();
      LastKey = static_cast<char>(answer.code);
    } while (UpperKey(ShortString(1, LastKey)) == "Y" &&
             (!answer.keystroke || answer.second_code));
    if (UpperKey(ShortString(1, LastKey)) != "Y") continue;

    MoveCursor(26, 2);
    platform::WriteLine(transform(" Ok... Wait!"));
    if (rule.lower_first) LowerFieldPass(block.field);
    const ShortString progress = transform(ShortString(block.progress));
    RecordPass(
        [&](RecordBuffer& record) {
          record.SetField(block.field, transform(record.Field(block.field)));
          g_restyled.Keep(record);
        },
        [&] { ShowProgress(progress); });
    g_restyled.style = transform;
    g_restyled.fields.push_back(block.field);
  }
  ShowClosing();
}
