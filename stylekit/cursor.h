// The text cursor's shape: hidden by CursorOff, the ordinary underline
// cursor by CursorOn.
#pragma once

void CursorOff();
void CursorOn();
