// The six text styles and UpperKey. Each takes a text and returns one of the
// same length in which only the case of the 52 ASCII letters may differ;
// every other byte, code page 437 letters included, passes unchanged.
#pragma once

#include <iterator>

#include "platform/base/shortstring.h"

ShortString FunText(ShortString text);
ShortString EliteText(ShortString text);
ShortString EliteText2(ShortString text);
ShortString UpcaseText(ShortString text);
ShortString LowerCaseText(ShortString text);
ShortString NameCaseText(ShortString text);

// Upper-cases 'a' to 'z' only; used to compare options and answers with the
// expected texts in either case.
ShortString UpperKey(ShortString text);

// A style as the programs pass it around; the numbers 1 to 6 select them.
using StyleFunction = ShortString (*)(ShortString);

// Every style the programs offer, under the number both select it by: how
// stylebrowse's menu names it (21 characters, so that every sample starts
// in the same column), the style, the style of the blinking header while
// stylebrowse rewrites in it, and whether a lower-case pass comes before
// each of its passes there. The one place a style is added.
struct StyleEntry {
  int number;
  const char* menu_label;
  StyleFunction apply;
  StyleFunction header;
  bool lower_first;
};
inline constexpr StyleEntry kStyles[] = {
    {1, "[1] Fun Text       : ", FunText, EliteText2, true},
    {2, "[2] Elite Text     : ", EliteText, EliteText2, true},
    {3, "[3] Elite Text 2   : ", EliteText2, EliteText2, true},
    {4, "[4] Upcase         : ", UpcaseText, UpcaseText, false},
    {5, "[5] LowerCase      : ", LowerCaseText, LowerCaseText, false},
    {6, "[6] Name Case      : ", NameCaseText, NameCaseText, true},
};
inline constexpr int kStyleCount = static_cast<int>(std::size(kStyles));

// The style with its number, or nullptr for any other number.
const StyleEntry* StyleEntryByNumber(int number);
// The same, as its function alone.
StyleFunction StyleByNumber(int number);
// The style a one-character option or key names ('1' to '6'), or 0.
int StyleNumberOfKey(char key);
