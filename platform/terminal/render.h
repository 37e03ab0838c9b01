// Shows the screen grid on a terminal. Keeps a copy of what the terminal
// shows and sends only the differences, as one buffer: a cursor move only
// where the next changed cell does not follow the last one written, colours
// only when they change, each code as its glyph in the terminal's character
// set (charset.h), one column each. No byte of a cell ever reaches the
// terminal as a control.
//
// A terminal smaller than 80x25 shows the columns that fit and a band of rows
// that always holds the cursor's row.
#pragma once

#include <string>
#include <vector>

#include "platform/terminal/charset.h"
#include "platform/terminal/screen.h"

namespace platform {

class Renderer {
 public:
  // The terminal's size in columns and rows (as TIOCGWINSZ reports it).
  // A change forces a full repaint at the next frame.
  void SetTerminalSize(int columns, int rows);

  // The character set the glyphs are sent in (UTF-8 until set). A change
  // forces a full repaint at the next frame.
  void SetCharset(const Charset& charset);

  // Forgets what the terminal shows, so the next frame paints every cell
  // (after a resize, or at the first frame).
  void Invalidate();

  // The bytes that bring the terminal from what it shows to the screen:
  // changed cells, one bell for any rung since the last frame, the cursor's
  // place and its visibility. Empty when nothing changed. The first frame after
  // Invalidate, a resize or a move of the band of rows resets the colours and
  // clears the terminal first (ESC[0m ESC[H ESC[2J), so that a larger terminal
  // shows nothing but the 80x25 screen, then paints every cell and sets the
  // cursor's visibility.
  std::string Frame(Screen& screen);

  // Sequences for taking the terminal over and for handing it back: autowrap
  // off and bracketed paste on, and the reverse (attributes reset, autowrap
  // on, cursor shown, bracketed paste off). Sent by the terminal layer.
  static std::string_view EnterSequence();
  static std::string_view LeaveSequence();

 private:
  // The steps of a frame, in the order they send.
  void FollowCursorRow(int cursor_row, int height);
  void Reset(std::string& out);
  void AppendChangedCells(std::string& out, const Screen& screen, int width,
                          int height, bool full);
  void AppendCursor(std::string& out, const Screen& screen, int width,
                    bool full);

  // What the terminal is taken to show; empty before the first frame.
  std::vector<Cell> shown_;
  int columns_ = kScreenColumns, rows_ = kScreenRows;
  int top_row_ = 1;  // the screen row shown on the terminal's first row
  bool cursor_shown_visible_ = true;
  // Where the terminal's cursor is, on the terminal; 0 when not known.
  int shown_cursor_x_ = 0, shown_cursor_y_ = 0;
  int shown_attr_ = -1;  // the attribute of the last SGR sent; -1 none yet
  bool valid_ = false;
  const Charset* charset_ = &Utf8Charset();
};

}  // namespace platform
