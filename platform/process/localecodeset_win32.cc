#include "platform/process/localecodeset.h"

namespace platform {

// A Windows locale names an ANSI code page that neither the console (whose
// cells take every glyph as a character of its own) nor a file written
// today expects: the caller's default, UTF-8, serves both better.
std::string SystemLocaleCodeset() { return {}; }

}  // namespace platform
