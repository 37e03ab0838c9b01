// What styleundo shows of an undo record: the lines that name it (its file,
// the pass that made it, the base), and with /S every change in it.
#pragma once

#include <string>

#include "userbase/undorecord.h"

// The record's file, the command and time of its pass and how it ended,
// and its base; `in_full` adds the base's identity and size.
void ShowHeading(const std::string& path, const UndoRecord& record,
                 bool in_full);
// Every change in the order the pass made it: the record's number and the
// field, then its text before the pass (white) above its text after it
// (grey); the number of changes and runs at the end.
void ShowChanges(const UndoRecord& record);
