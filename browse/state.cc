/*
 * Defines the screens' shared state, which starts with nothing chosen, listed or read.
 */
#include "browse/state.h"

ShortString Selection;
std::uint16_t RowCounter = 0;
char LastKey = 0;
