// Rewriting the user base: one yes/no question per field, and for each
// field confirmed a pass over every record in the chosen style.
#pragma once

#include "userbase/userbase.h"

// Asks for the Name, Location and Handle in turn and restyles the field of
// every record on "y"; the style is the menu number 1 to 6. Ends the program
// through the closing screen.
[[noreturn]] void ChangeFields(int style);
// Lower-cases the field in every record; leaves the base rewound.
void LowerFieldPass(FieldLayout field);
