// The fixed screens of stylebrowse: the header box and list frame every page
// is drawn in, the start-up banner, the usage screen and the closing screen.
#pragma once

#include "userbase/userbase.h"

// The column a field stands in, in the header's title and in the listing's
// rows.
int FieldColumn(FieldLayout field);

// Clears the current window and draws the header box, with a column title
// for each of "/N", "/L" and "/H" on the command line, and the list frame.
// Leaves the window at screen columns 1-78, rows 4-25, black on blue.
void DrawFrame();
// The 79-character banner in light red over header row 2, columns 2-80.
void ShowStartBanner();
// The usage text; any key leads to the closing screen.
[[noreturn]] void ShowUsage();
// The frame, the banner and the closing lines above a black prompt area;
// ends the program with exit code 251.
[[noreturn]] void ShowClosing();
