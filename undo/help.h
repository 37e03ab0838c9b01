// styleundo's usage as lines of text, for --help and for a command line
// that names no record.
#pragma once

#include <string_view>

// One compile-time string joined from adjacent literals. main prints it for a help request, and
// also when no argument is left once /S is taken off, so "styleundo /S" alone shows it too. The
// last line carries no newline; main hands the whole text to PrintLineAndEnd.
inline constexpr std::string_view kHelpText =
    "Usage: styleundo [/S] RECORD...\n"
    "Puts back what passes of stylebatch and stylebrowse changed, from the\n"
    "undo records they make in the folder that NAMESMITH_UNDO names: each\n"
    "field where it still holds what the pass wrote, newest record first,\n"
    "under the same locks as a pass. Fields the board changed since, and\n"
    "every other byte of USERS.BBS, are left as they are.\n"
    "\n"
    "  /S         show the records as text, field by field; write nothing\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Example: styleundo /srv/undo/board-USERS.BBS-20261223-142501-001.undo\n"
    "A good run ends with exit code 251, not 0. Every option, exit code and\n"
    "message: the manual page styleundo(1), or styleundo.txt on Windows.";
