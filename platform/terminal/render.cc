#include "platform/terminal/render.h"

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

// ANSI colour number of each DOS colour 0-7.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

void AppendMove(std::string& out, int column, int row) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
}

// A full SGR from a reset, so nothing the terminal had set before survives.
void AppendAttr(std::string& out, std::uint8_t attr) {
  out += "\x1b[0";
  if (attr & 0x80) out += ";5";
  const int text = attr & 0x0F;
  out += ';';
  AppendNumber(out, (text < 8 ? 30 : 90) + kAnsiColour[text & 7]);
  out += ';';
  AppendNumber(out, 40 + kAnsiColour[(attr >> 4) & 7]);
  out += 'm';
}

}  // namespace

void Renderer::SetTerminalSize(int columns, int rows) {
  // A size the terminal does not report is taken as the full screen.
  if (columns <= 0 || rows <= 0) columns = kScreenColumns, rows = kScreenRows;
  if (columns == columns_ && rows == rows_) return;
  columns_ = columns, rows_ = rows;
  valid_ = false;
}

void Renderer::SetCharset(const Charset& charset) {
  if (&charset == charset_) return;
  charset_ = &charset;
  valid_ = false;
}

void Renderer::Invalidate() { valid_ = false; }

// The band of screen rows shown keeps the cursor's row, moving no more than
// it must; a move of the band repaints the terminal.
void Renderer::FollowCursorRow(int cursor_row, int height) {
  int top = std::clamp(top_row_, 1, kScreenRows - height + 1);
  if (cursor_row < top) top = cursor_row;
  if (cursor_row > top + height - 1) top = cursor_row - height + 1;
  if (top != top_row_) {
    top_row_ = top;
    valid_ = false;
  }
}

// Resets the colours and clears the terminal, and forgets what it showed.
void Renderer::Reset(std::string& out) {
  out += "\x1b[0m\x1b[H\x1b[2J";
  shown_.assign(static_cast<std::size_t>(kScreenColumns) * kScreenRows, Cell{});
  shown_attr_ = -1;
  shown_cursor_x_ = 1, shown_cursor_y_ = 1;
  valid_ = true;
}

// The cells of the band that differ from what the terminal shows (every one
// when `full`), with the moves and colours they need.
void Renderer::AppendChangedCells(std::string& out, const Screen& screen,
                                  int width, int height, bool full) {
  for (int y = 1; y <= height; ++y) {
    const int row = top_row_ + y - 1;
    for (int x = 1; x <= width; ++x) {
      const Cell& cell = screen.At(x, row);
      Cell& shown = shown_[static_cast<std::size_t>(row - 1) * kScreenColumns +
                           static_cast<std::size_t>(x - 1)];
      if (!full && cell == shown) continue;
      if (x != shown_cursor_x_ || y != shown_cursor_y_) AppendMove(out, x, y);
      if (cell.attr != shown_attr_) {
        AppendAttr(out, cell.attr);
        shown_attr_ = cell.attr;
      }
      out += charset_->Glyph(cell.ch);
      shown = cell;
      // With autowrap off, terminals differ on where the cursor stays after
      // the last column; the next cell is placed by an explicit move.
      if (x == width) {
        shown_cursor_x_ = 0, shown_cursor_y_ = 0;
      } else {
        shown_cursor_x_ = x + 1, shown_cursor_y_ = y;
      }
    }
  }
}

// The cursor's place, and its visibility where it changed (always on a full
// frame).
void Renderer::AppendCursor(std::string& out, const Screen& screen, int width,
                            bool full) {
  const int cursor_x = std::min(screen.ScreenCursorColumn(), width);
  const int cursor_y = screen.ScreenCursorRow() - top_row_ + 1;
  if (cursor_x != shown_cursor_x_ || cursor_y != shown_cursor_y_) {
    AppendMove(out, cursor_x, cursor_y);
    shown_cursor_x_ = cursor_x, shown_cursor_y_ = cursor_y;
  }
  if (full || screen.CursorVisible() != cursor_shown_visible_) {
    out += screen.CursorVisible() ? "\x1b[?25h" : "\x1b[?25l";
    cursor_shown_visible_ = screen.CursorVisible();
  }
}

std::string Renderer::Frame(Screen& screen) {
  const int width = std::min(kScreenColumns, columns_);
  const int height = std::min(kScreenRows, rows_);
  FollowCursorRow(screen.ScreenCursorRow(), height);

  std::string out;
  const bool full = !valid_;
  if (full) Reset(out);
  AppendChangedCells(out, screen, width, height, full);
  // One bell for all those rung since the last frame: a frame rings at most
  // once, however many bells the texts held.
  if (screen.TakeBells() > 0) out += '\x07';
  AppendCursor(out, screen, width, full);
  return out;
}

// Bracketed paste is on while the program has the terminal: pasted text
// then comes between markers, and the key decoder passes over all of it.
std::string_view Renderer::EnterSequence() { return "\x1b[?7l\x1b[?2004h"; }

std::string_view Renderer::LeaveSequence() {
  return "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?2004l";
}

}  // namespace platform
