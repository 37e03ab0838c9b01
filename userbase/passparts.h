// What the passes over the user base share inside this folder: the bytes
// of a record a pass may change, and how a failure on the base ends the
// program. Not for the programs.
#pragma once

#include <string>

#include "platform/base/status.h"
#include "platform/files/sharedfile.h"
#include "platform/files/sharedpass.h"
#include "userbase/userbase.h"

// The three text fields, each its length byte and all the characters it
// can hold.
inline constexpr platform::Span kFieldSpans[] = {
    {kNameField.offset, kNameField.width + 1},
    {kLocationField.offset, kLocationField.width + 1},
    {kHandleField.offset, kHandleField.width + 1},
};

// Ends the program with a runtime error at `place` on the user base: the
// reason line names the base, with `reason` or else the code's plain words.
[[noreturn]] void FailOnBase(int code, const char* place,
                             std::string reason = {});
// The same for a pass that failed, at the record operation its step meets.
[[noreturn]] void FailPassOnBase(const platform::Status& ended,
                                 platform::PassStep step);
