// The style menu, the listing of the user base page by page in stored and
// styled form, the page prompt and the end-of-base notice. The state they
// share with the change questions is in state.h.
#pragma once

#include "browse/state.h"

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
