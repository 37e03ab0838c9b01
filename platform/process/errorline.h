// Why the program ended, in one line on standard error. The screen's own
// reports say that a file could not be opened, not why, and a screen that
// went to a file, a pipe or nowhere says nothing to whoever ran the
// program; the line tells both:
//
//   stylebatch: USERS.BBS: locked by another process (exit code 200)
//
// the program, each name tried with the system's reason in plain words
// ("SUBJECT: REASON", several separated by "; "; a failure that concerns
// no file has the reason alone), and the exit code.
//
// The way out (console.h: End) writes it for every end but the normal one,
// after the terminal has been handed back. Where standard error is the terminal
// the screen is on, the line goes on a new line below the screen's last row, so
// that the screen stays as the program drew it and the shell goes on below the
// line. Standard error on the same pipe or file as a transcript gets the line
// after the transcript's last line. An end by a signal that the program does
// not handle (SIGQUIT, SIGSEGV, ...) gets a line too, written by the signal's
// handler:
//
//   stylebatch: ended by SIGQUIT (exit code 131)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One name tried and why it failed; an empty subject names no file.
struct Finding {
  std::string subject;
  std::string reason;
};

// "PROGRAM: SUBJECT: REASON; SUBJECT: REASON (exit code N)", N the exit code
// as the system reports it (code & 255). Each SUBJECT is spelt as the
// system spells a name (a Windows name's code page 437 bytes as their
// glyphs); bytes that are then controls, or not part of valid UTF-8, are
// written as \xNN, so that a name stored with control bytes cannot act on
// the terminal.
std::string ErrorLine(std::string_view program,
                      const std::vector<Finding>& findings, int exit_code);

// True when both descriptors are terminals and the same one (compared by
// the terminal's own device, so /dev/tty counts as the terminal it stands
// for). Any other standard error gets the line: a file, a pipe, another
// terminal, and also the same pipe or file as the screen's transcript.
bool ErrorsGoToScreen(int screen_fd, int error_fd);

// Plain words for a system error number: "no such file", "permission
// denied", "no space left on device"; the system's own text for the rest.
std::string ErrnoReason(int error);
// Plain words for an exit code when nothing more is known of the failure.
std::string_view CodeReason(int code);
// Plain words for what ended the program at a break: the signal that
// arrived, Ctrl+C read as a key, or the end of standard input.
std::string_view BreakReason(int signal_number, bool input_ended);
// "standard output", with the file it goes to when that has a name
// ("standard output (/dev/full)").
std::string StandardOutputName();

// The program's name for the line; set once at start.
void SetProgramName(std::string_view name);
const std::string& ProgramName();
// Where the screen last sent to the terminal ends: the cursor's row and the
// last row with anything drawn on it (screen rows; 0, 0 before the first
// frame and where the output shows no screen). The line then starts on the
// row below both. The first call, when the console starts, also settles
// whether standard error goes to the terminal the output goes to, for the
// signal handlers.
void NoteScreenExtent(int cursor_row, int last_row);
// What a failed write to standard output tells, with the system's error
// number: "standard output (/dev/full): no space left on device".
Finding OutputFailure(int error);

// The line for an end with this exit code and this reason (empty: the
// code's plain words), under the program's name.
std::string FailureLine(int exit_code, const std::vector<Finding>& reason);
// Writes that line and a newline to standard error, below the screen
// where standard error is the screen's terminal (End writes it once). Waits at
// most a quarter of a second for a standard error that takes nothing.
void TellWhy(int exit_code, const std::vector<Finding>& reason);
// The same for an end by the signal, "PROGRAM: ended by SIGNAME (exit code
// 128+N)", from its handler: async-signal-safe, made only of what was
// prepared before and written with one write that never waits. Nothing
// when the line was told already.
void TellSignalEnd(int signal_number);

}  // namespace platform
