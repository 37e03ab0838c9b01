// The style menu, the listing of the user base page by page in stored and
// styled form, the page prompt and the end-of-base notice.
#pragma once

#include <cstdint>

#include "platform/shortstring.h"

// The key read at the menu, as a one-character text.
extern ShortString Selection;
// The listing row of the record shown last; the page is full at 16. Only
// the page prompt sets it back to 0, so a new listing goes on below the last.
extern std::uint16_t RowCounter;
// The key read at the last page prompt or change question; Ctrl+B (code 2)
// there ends the main loop.
extern char LastKey;

// Draws the frame and the menu of the six styles on their sample, waits for
// one key and keeps it in Selection.
void ChooseStyle();
// Lists the user base from its current position until its end. Does not
// return for ESC at the menu (closing screen) or for "/C" with a style
// (the change questions).
void BrowseUsers();
// At a full page: the prompt, a key, and the next page or the menu again.
void PagePrompt();
// The blinking end-of-base notice, a key, and the base rewound.
void EndOfBase();
