#include "platform/terminal/screen.h"

#include <algorithm>
#include <cstring>

namespace platform {

Screen::Screen() {
  cells_.fill(Cell{' ', kStartupAttr});
  for (int row = 0; row < kScreenRows; ++row) {
    rows_[row] = static_cast<std::uint8_t>(row);
  }
}

void Screen::SetWindow(int left, int top, int right, int bottom) {
  const bool fits =
      left >= 1 && top >= 1 && right <= kScreenColumns && bottom <= kScreenRows;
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
  const int x = left_ + column - 1, y = top_ + row - 1;
  if (column < 1 || row < 1 || x > right_ || y > bottom_) return;
  cursor_x_ = x, cursor_y_ = y;
}

// The colour is taken as the byte a program passes, so 16-255 blink.
void Screen::SetTextColour(int colour) {
  const int c = colour & 0xFF;
  attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (c & 0x0F) |
                                    (c >= 16 ? 0x80 : 0));
}

void Screen::SetBackground(int colour) {
  attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((colour & 7) << 4));
}

void Screen::Write(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto code = static_cast<std::uint8_t>(bytes[i]);
    if (IsControl(code)) {
      switch (code) {
        case 7: ++bells_; break;
        case 8:
          if (cursor_x_ > left_) --cursor_x_;
          break;
        case 10: NextRow(); break;
        case 13: cursor_x_ = left_; break;
      }
      ++i;
      continue;
    }
    // Characters up to the window's right edge, or the next control, are
    // placed in one run along the row.
    Cell* cell = &At(cursor_x_, cursor_y_);
    const std::size_t room = static_cast<std::size_t>(right_ - cursor_x_ + 1);
    const std::size_t end = std::min(bytes.size(), i + room);
    std::size_t placed = 0;
    while (i + placed < end &&
           !IsControl(static_cast<std::uint8_t>(bytes[i + placed]))) {
      ++placed;
    }
    const std::uint8_t attr = attr_;
    for (std::size_t k = 0; k < placed; ++k) {
      cell[k] = Cell{static_cast<std::uint8_t>(bytes[i + k]), attr};
    }
    i += placed;
    cursor_x_ += static_cast<int>(placed);
    if (cursor_x_ > right_) {
      cursor_x_ = left_;
      NextRow();
    }
  }
}

void Screen::LineEnd() {
  cursor_x_ = left_;
  NextRow();
}

void Screen::SetCursorShape(int start_line, int end_line) {
  const int start = start_line & 0x1F, end = end_line & 0x1F;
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
  if (scroll_hook_ != nullptr) scroll_hook_(scroll_context_, *this);
  // A window as wide as the screen scrolls by taking its top row's cells
  // round to the bottom; a narrower one moves its part of each row.
  const int width = right_ - left_ + 1;
  if (width == kScreenColumns) {
    std::rotate(rows_.begin() + (top_ - 1), rows_.begin() + top_,
                rows_.begin() + bottom_);
  } else {
    for (int row = top_; row < bottom_; ++row) {
      std::copy_n(&At(left_, row + 1), width, &At(left_, row));
    }
  }
  // The blank row is built as 16-bit cells and copied in one go, which the
  // compiler turns into wide stores.
  static_assert(sizeof(Cell) == 2);
  const Cell blank{' ', attr_};
  std::uint16_t pattern;
  std::memcpy(&pattern, &blank, sizeof pattern);
  std::uint16_t row[kScreenColumns];
  std::fill_n(row, kScreenColumns, pattern);
  std::memcpy(&At(left_, bottom_), row,
              static_cast<std::size_t>(width) * sizeof(Cell));
}

}  // namespace platform
