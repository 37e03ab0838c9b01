/*
 * Names the current locale's codeset; until setlocale is called, the C locale's.
 */
#include <langinfo.h>

#include "platform/localecodeset.h"

namespace platform {

std::string SystemLocaleCodeset() { return nl_langinfo(CODESET); }

}  // namespace platform
