/*
 * Keeps a grid of character cells in memory and applies output to it as a text console would. The
 * window and cursor are held in 1-based screen coordinates, while callers of MoveCursor give
 * positions relative to the window. Writing, clearing and scrolling fill cells with the attribute
 * current at that moment, so a colour change leaves cells already written alone.
 */
#include "platform/screen.h"

namespace platform {

Screen::Screen() { cells_.fill(Cell{' ', kStartupAttr}); }

void Screen::SetWindow(int left, int top, int right, int bottom) {
  const bool fits = left >= 1 && top >= 1 && right <= kScreenColumns &&
                    bottom <= kScreenRows;
  // A rejected rectangle changes nothing, the cursor included.
  if (!fits || left > right || top > bottom) return;
  left_ = left, top_ = top, right_ = right, bottom_ = bottom;
  cursor_x_ = left_, cursor_y_ = top_;
}

void Screen::ClearWindow() {
  for (int row = top_; row <= bottom_; ++row) {
    for (int column = left_; column <= right_; ++column) {
      At(column, row) = Cell{' ', attr_};
    }
  }
  cursor_x_ = left_, cursor_y_ = top_;
}

void Screen::ClearToEndOfRow() {
  for (int column = cursor_x_; column <= right_; ++column) {
    At(column, cursor_y_) = Cell{' ', attr_};
  }
}

void Screen::MoveCursor(int column, int row) {
  // In a window whose left is 10, column 1 is screen column 10.
  const int x = left_ + column - 1, y = top_ + row - 1;
  if (column < 1 || row < 1 || x > right_ || y > bottom_) return;
  cursor_x_ = x, cursor_y_ = y;
}

// The colour is taken as the byte a program passes, so 16-255 blink.
void Screen::SetTextColour(int colour) {
  const int c = colour & 0xFF;
  // Keeps the background bits; 20 gives foreground 4 with the blink bit set.
  attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (c & 0x0F) |
                                    (c >= 16 ? 0x80 : 0));
}

void Screen::SetBackground(int colour) {
  attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((colour & 7) << 4));
}

void Screen::Write(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto code = static_cast<std::uint8_t>(ch);
    switch (code) {
      case 7:
        ++bells_;
        break;
      case 8:
        if (cursor_x_ > left_) --cursor_x_;
        break;
      case 10:
        NextRow();
        break;
      case 13:
        cursor_x_ = left_;
        break;
      default:
        At(cursor_x_, cursor_y_) = Cell{code, attr_};
        // The wrap comes at once, not with the next character, so filling the bottom right cell
        // scrolls the window.
        if (++cursor_x_ > right_) {
          cursor_x_ = left_;
          NextRow();
        }
        break;
    }
  }
}

void Screen::LineEnd() {
  cursor_x_ = left_;
  NextRow();
}

void Screen::SetCursorShape(int start_line, int end_line) {
  const int start = start_line & 0x1F, end = end_line & 0x1F;
  // A start past the end, such as 7 and 6, hides the cursor too.
  cursor_visible_ = !(start_line & 0x20) && start <= 15 && start <= end;
}

int Screen::TakeBells() {
  const int bells = bells_;
  bells_ = 0;
  return bells;
}

void Screen::NextRow() {
  if (cursor_y_ < bottom_) {
    ++cursor_y_;
  } else {
    ScrollUp();
  }
}

void Screen::ScrollUp() {
  // Goes from the top down, so that each row is copied before it is overwritten.
  for (int row = top_; row < bottom_; ++row) {
    for (int column = left_; column <= right_; ++column) {
      At(column, row) = At(column, row + 1);
    }
  }
  for (int column = left_; column <= right_; ++column) {
    At(column, bottom_) = Cell{' ', attr_};
  }
}

}  // namespace platform
