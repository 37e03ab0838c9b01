// stylebrowse's usage as lines of text, for --help: what a Unix user reads
// in place of the usage screen.
#pragma once

#include <string_view>

inline constexpr std::string_view kHelpText =
    "Usage: stylebrowse [/N] [/L] [/H] [/C]\n"
    "Lists the callers of the board whose CONFIG.RA is in the folder that RA\n"
    "names, page by page, each field as stored and in a style chosen from a\n"
    "menu; with /C it then restyles each field you say yes to.\n"
    "\n"
    "  /N /L /H   the fields to show: Name, Location, Handle\n"
    "  /C         once a style is chosen, ask for each field whether to\n"
    "             restyle it in every record (only y is a yes)\n"
    "  /?         the usage screen\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "At the menu 1 to 6 choose a style, 7 the stored text, Esc ends; at a\n"
    "page, Enter shows the next and any other key the menu. Without /C\n"
    "nothing is written.\n"
    "Keep a copy of USERS.BBS, or set NAMESMITH_UNDO to a folder for undo\n"
    "records that styleundo puts back. A good run ends with exit code 251,\n"
    "not 0. Every option, key, exit code and message: the manual page\n"
    "stylebrowse(1), or stylebrowse.txt on Windows.";
