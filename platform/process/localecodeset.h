// The system's name for the character set of a locale, behind one call so
// that each system answers in its own way.
#pragma once

#include <string>

namespace platform {

// The codeset of the C library's LC_CTYPE locale as it is set now, as the
// system names it ("UTF-8", "ISO-8859-1", "KOI8-R"); empty where the system
// gives locales no codeset of their own.
std::string SystemLocaleCodeset();

}  // namespace platform
