// The console the programs are written against: the PC text screen (a
// Screen grid) shown on the terminal, keys read from it, and Ctrl+Break.
// Every operation here acts on one program-wide console.
//
// Output to a terminal is shown through the renderer, at most about 30
// frames a second while output streams, and always before a key is awaited
// and when the program ends, in the terminal's character set. Output that
// is not a terminal, or a terminal that TERM calls "dumb" or does not name,
// gets a plain transcript instead (transcript.h): rows of text as the
// screen showed them, no escape sequences.
//
// Ctrl+Break (Ctrl+C, SIGINT) and the termination signals SIGTERM and SIGHUP
// are acted on at the next write or key read: pending keys are discarded,
// "^C" is written with a line end and the program ends with exit code 255.
// Ctrl+Z (SIGTSTP) hands the terminal back and stops the program; when it
// goes on, the screen is taken again and painted anew from the grid, and
// the program carries on where it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/process/exit.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/screen.h"

namespace platform {

class TerminalIo;  // terminal.h

// Takes the terminal over (raw keys, no echo, signal handlers). Called once
// by StartProgram (dos.h), with the terminal's character set.
void ConsoleStart(const Charset& charset = Utf8Charset());
// The same on another terminal than standard input and output, such as an
// in-memory one in a test. It must outlive the program.
void ConsoleStart(const Charset& charset, TerminalIo& terminal);

// The one way out of a program. In this order:
//  1. the pass in hand, if any, lets go of its locks and its lease
//     (sharedpass.h: AbandonPass), so that nothing the board waits for stays
//     held while the last screen may wait for the terminal;
//  2. where the ending has a place, "Runtime error NNN at PLACE." goes on a
//     line of its own;
//  3. the last frame (or the rest of the transcript) is sent and the
//     terminal handed back: reset attributes, autowrap and cursor on, the
//     terminal's modes; a last output that could not be sent turns a normal
//     end into its failure, with the reason the console gives for it;
//  4. every end but the normal one gets its reason line on standard error
//     (errorline.h), below the screen;
//  5. the process exits with the code (exit.h: ExitProcess).
// An end met again while these run (the runtime error line could not be
// sent, Ctrl+Break came meanwhile) goes on with the steps not yet begun,
// under its own ending.
[[noreturn]] void End(Ending ending);

void SetWindow(int left, int top, int right, int bottom);
void ClearWindow();
void ClearToEndOfRow();
void MoveCursor(int column, int row);
void SetTextColour(int colour);
void SetBackground(int colour);
void Write(std::string_view text);
void Write(std::int64_t number);  // decimal, minus sign when negative
void WriteLine(std::string_view text = {});
// A line on a row of its own, starting a new row unless the cursor is at
// the start of one; in the transcript a line of its own, whatever the
// screen shows beside it (a runtime error).
void WriteLineApart(std::string_view text);
// Waits for one key and returns its code; a key without a character gives 0
// and its scan code at the next read. End of input acts as Ctrl+Break.
int ReadKey();
// A key and how it came.
struct KeyPress {
  int code;
  // Typed as a keystroke of its own: the input was seen quiet a moment
  // before and after it (KeyDecoder::kBurstGapMs), however late it was
  // read. Not so a key among others that came at once (a paste, a reply,
  // keys a link let go together) nor the tail of a reply cut off by a slow
  // link. From input that is no terminal every key counts as one.
  bool keystroke;
  // The second code of a key without a character, which its 0 came
  // before: no keystroke of its own.
  bool second_code;
};
// Waits for one key as ReadKey does, and tells how it came, for the answer
// that takes only a keystroke. Pasted text between the markers of a
// bracketed paste is never a key at all.
KeyPress ReadKeyPress();
// Video BIOS cursor shape (start and end scan line).
void SetCursorShape(int start_line, int end_line);

// Window-relative cursor position.
int CursorColumn();
int CursorRow();

// A stretch of the program in which it must not wait for its output, such as
// a pass that holds a lock on the user base: a terminal that stops reading
// must not keep the board out of its files. While one is in force nothing
// waits for the output: a frame the terminal cannot take at once is left for
// a later one (the screen grid keeps the truth, so nothing is lost but the
// frames in between), and the transcript is held in memory. When the last
// one ends, output held back may be waited for. A stop (Ctrl+Z) that comes
// during a stretch takes effect when the last one ends, so that a stopped
// program never keeps the board out either. Stretches nest.
class NoOutputWait {
 public:
  NoOutputWait();
  ~NoOutputWait();
  NoOutputWait(const NoOutputWait&) = delete;
  NoOutputWait& operator=(const NoOutputWait&) = delete;
};

// The line of a runtime error: the exit code (code & 255) as three decimal
// digits, e.g. "Runtime error 005 at OpenBase.".
std::string RuntimeErrorLine(int code, std::string_view place);

}  // namespace platform
