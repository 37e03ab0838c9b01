#include "stylekit/cursor.h"

#include "platform/console/console.h"

// Video BIOS cursor shapes (start and end scan line): a start line past the
// character cell hides the cursor; lines 6 to 7 are the underline cursor.
void CursorOff() { platform::SetCursorShape(22, 0); }

void CursorOn() { platform::SetCursorShape(6, 7); }
