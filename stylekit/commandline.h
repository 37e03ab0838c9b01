// The requests both programs answer from their first parameter, in the DOS
// forms and the Unix ones.
#pragma once

#include <string_view>

#include "platform/base/shortstring.h"

// Whether the first parameter asks for the usage screen: "/?", "?", "-?",
// or none at all. A parameter that sorts below " " in byte order (the empty
// text, or one that starts with a control byte) counts as none.
inline bool IsHelpRequest(const ShortString& first) {
  return first < " " || first == "/?" || first == "?" || first == "-?";
}

// Whether the first parameter asks for the usage as lines of text on
// standard output, the Unix way: "--help" or "-h".
inline bool IsHelpTextRequest(std::string_view first) {
  return first == "--help" || first == "-h";
}

// Whether the first parameter asks for the version line.
inline bool IsVersionRequest(std::string_view first) {
  return first == "--version";
}
