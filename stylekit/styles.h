// The six text styles and UpperKey. Each takes a text and returns one of the
// same length in which only the case of the 52 ASCII letters may differ;
// every other byte, code page 437 letters included, passes unchanged.
#pragma once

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
// The style with number 1 to 6, or nullptr for any other number.
StyleFunction StyleByNumber(int number);
