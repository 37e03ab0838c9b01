// The codes a program ends with: the DOS error codes of failed file and
// screen operations, the runtime error codes, and the program's own ends.
#pragma once

namespace platform {

// DOS error codes the programs report.
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kNotEnoughMemory = 8;
// A file of the program's own that is not what it must be: an undo record
// cut short, damaged, or not one at all.
inline constexpr int kInvalidData = 13;
inline constexpr int kWriteFault = 29;
inline constexpr int kReadFault = 30;
inline constexpr int kGeneralFailure = 31;
// Another process broke the sharing of an open file: it replaced or removed
// the user base while a pass was rewriting it.
inline constexpr int kSharingViolation = 32;
// Another process kept rewriting the user base while a pass checked what
// it had restyled: the pass could not find the base as it should be after
// its last check ("the resource is in use").
inline constexpr int kStillChanging = 170;
// The exit code of every normal end, through the closing screen.
inline constexpr int kNormalEnd = 251;
// The exit code of an end by Ctrl+Break or a termination signal.
inline constexpr int kBreakEnd = 255;
// The exit code when NAMESMITH_CHARSET names a character set not known,
// before anything is shown or opened.
inline constexpr int kBadCharset = 1;
// Runtime error codes of the file operations.
inline constexpr int kDiskReadError = 100;
inline constexpr int kDiskWriteError = 101;
inline constexpr int kFileNotOpen = 103;

}  // namespace platform
