/*
 * Copies nl_langinfo's answer into a string, since later calls may overwrite it.
 */
#include "platform/process/localecodeset.h"

#include <langinfo.h>

namespace platform {

std::string SystemLocaleCodeset() { return nl_langinfo(CODESET); }

}  // namespace platform
