// The plain transcript that stands in for the screen where output is no
// terminal that can show it (a pipe, a file, TERM=dumb): rows of text as
// the screen showed them, with no escape sequences.
//
// A row is written when the program waits for a key or ends (every row that
// changed since it was last written), and when its text is about to be lost
// before it was written: scrolled out of the window, cleared, or written
// over by other characters. So a progress count written over one place
// gives one line per count, and nothing is written twice. A row's text ends
// at its last non-blank cell; blank rows between written rows keep the
// layout of the screen. A row that a text ran on into (wrapping at the right
// edge of the window) goes on the same line as the row before, from the
// window's left edge; in a window of one row, so does the text that scrolls
// through it.
// At a key wait the cursor's row is left open, so that what is then added
// to it (such as an answer) goes on the same line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/charset.h"
#include "platform/terminal/screen.h"

namespace platform {

class Transcript {
 public:
  Transcript();

  void SetCharset(const Charset& charset) { charset_ = &charset; }
  // "\n", or "\r\n" for a terminal without output processing.
  void SetLineEnd(std::string_view line_end) { line_end_ = line_end; }

  // The screen operations that can lose text, done on the screen through
  // the transcript.
  void Write(Screen& screen, std::string_view bytes);
  void LineEnd(Screen& screen);
  void ClearWindow(Screen& screen);
  void ClearToEndOfRow(Screen& screen);
  // The cursor was placed (a move, a new window): what is written next
  // neither runs on from a wrap nor goes on from the writes before.
  void CursorPlaced() { wrapped_into_ = 0, end_x_ = 0, end_y_ = 0; }
  // Called by the screen just before its window scrolls up one row.
  void BeforeScroll(const Screen& screen);

  // A line of its own (a runtime error): everything before it is written,
  // then the line on its own row of the screen, and as a line of its own
  // in the transcript, whatever stands beside it on the screen.
  void WriteApart(Screen& screen, std::string_view line);

  // Writes every row that changed since it was written: at a key wait, or
  // at the end (which also ends the last line).
  void Snapshot(const Screen& screen, bool at_end);

  // The text made so far and not yet taken.
  std::string& Text() { return text_; }

 private:
  bool Pending(const Screen& screen, int row) const;
  // The row holds characters that were not written as they stand.
  bool HasUnwrittenText(const Screen& screen, int row) const;
  // The row as the screen has it counts as written.
  void MarkWritten(const Screen& screen, int row);
  // Writes a row that is about to lose text, if it has not been written.
  void Save(const Screen& screen, int row);
  void SaveRowsAbove(const Screen& screen, int row);
  // Writes a row's text; `runs_on_to`: the row runs on into the next, and
  // its text goes to that column (0: it does not).
  // `cells`: the row's characters to write (1-based), or nullptr for the
  // screen's.
  void Emit(const Screen& screen, int row, bool keep_open, int runs_on_to,
            const std::uint8_t* cells);
  void CloseLine();
  // Before cells of a row from `left` to `right` are replaced.
  // `write`: by a write, which may go on from the writes before it.
  void BeforeReplace(const Screen& screen, int row, int left, int right,
                     std::string_view with, bool write);

  const Charset* charset_ = &Utf8Charset();
  std::string_view line_end_ = "\n";
  std::string text_;
  // The characters of each row as last written, moved along with scrolls.
  std::uint8_t written_[kScreenRows + 1][kScreenColumns + 1];
  // Rows written since the last key wait (or the start), and the cells of
  // each line of its own that a row was written as since then.
  bool written_since_wait_[kScreenRows + 1] = {};
  std::vector<std::string> shown_since_wait_[kScreenRows + 1];
  // The row goes on from the one above it: a text ran on into it, in a
  // window from column `left` to `right`.
  struct RanOn {
    bool on = false;
    int left = 0, right = 0;
  };
  RanOn ran_on_[kScreenRows + 2] = {};
  // A text is being written to the window's right edge, so a scroll now
  // comes from its wrap.
  bool wrapping_ = false;
  // The row the cursor wrapped into at the last column, until the next
  // write: it runs on only if that write goes on where the cursor went.
  int wrapped_into_ = 0;
  // Where the last write ended, and the row the writes that went on from
  // one another since began in, as it stood before them.
  int end_x_ = 0, end_y_ = 0;
  int before_row_ = 0;
  std::uint8_t before_[kScreenColumns + 1] = {};
  // Scrolls move what was written but keep nothing (see WriteApart).
  bool quiet_ = false;
  void NoteRunOn(const Screen& screen);

  // The last line has not been ended yet: it is the text of open_row_ (at a
  // key wait), or a row whose text runs on into run_on_row_.
  enum class Open { kNone, kCursorRow, kRunOn } open_ = Open::kNone;
  int open_row_ = 0;
  std::string open_text_;
  int run_on_row_ = 0;
};

}  // namespace platform
