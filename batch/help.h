// stylebatch's usage as lines of text, for --help: what a Unix user reads
// in place of the usage screen.
#pragma once

#include <string_view>

inline constexpr std::string_view kHelpText =
    "Usage: stylebatch [/1 ... /6] [/N] [/L] [/H] [/C]\n"
    "Restyles the Name, Location and Handle of every caller in USERS.BBS in\n"
    "the current directory, at once and without a question.\n"
    "\n"
    "  /1 ... /6  the style: 1 Fun Text, 2 Elite Text, 3 Elite Text 2,\n"
    "             4 Upcase, 5 LowerCase, 6 Name Case (\"Amazing User\")\n"
    "  /N /L /H   the fields to restyle: Name, Location, Handle\n"
    "  /C         as the first option: lower-case the fields, with no style\n"
    "  /?         the usage screen\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Example: stylebatch /6 /N gives every Name Name Case.\n"
    "Keep a copy of USERS.BBS, or set NAMESMITH_UNDO to a folder for undo\n"
    "records that styleundo puts back. A good run ends with exit code 251,\n"
    "not 0. Every option, key, exit code and message: the manual page\n"
    "stylebatch(1), or stylebatch.txt on Windows.";
