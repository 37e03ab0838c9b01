// What stylebrowse's screens share across one run: the key chosen at the
// menu, the listing row, and the last key read at a page prompt or a change
// question.
#pragma once

#include <cstdint>

#include "platform/base/shortstring.h"

// The key read at the menu, as a one-character text.
extern ShortString Selection;
// The listing row of the record shown last; the page is full at 16. Only
// the page prompt sets it back to 0, so a new listing goes on below the last.
extern std::uint16_t RowCounter;
// The key read at the last page prompt or change question; Ctrl+B (code 2)
// there ends the main loop.
extern char LastKey;
