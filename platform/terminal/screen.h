// The PC text screen as an in-memory grid: 80 columns by 25 rows of cells,
// each one code page 437 byte and one colour attribute, with the current
// window, cursor, colours and cursor shape. Every console operation acts on
// this grid alone; a renderer (render.h) shows it on a terminal.
//
// Coordinates are 1-based, column first. Window coordinates count from the
// window's top-left corner; screen coordinates from the screen's.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// The sixteen colours of the PC text screen, by the names the screens are
// described in. A text colour with kBlink added blinks.
namespace colours {
inline constexpr int kBlack = 0;
inline constexpr int kBlue = 1;
inline constexpr int kGreen = 2;
inline constexpr int kCyan = 3;
inline constexpr int kRed = 4;
inline constexpr int kMagenta = 5;
inline constexpr int kBrown = 6;
inline constexpr int kLightGray = 7;
inline constexpr int kDarkGray = 8;
inline constexpr int kLightBlue = 9;
inline constexpr int kLightGreen = 10;
inline constexpr int kLightCyan = 11;
inline constexpr int kLightRed = 12;
inline constexpr int kLightMagenta = 13;
inline constexpr int kYellow = 14;
inline constexpr int kWhite = 15;
inline constexpr int kBlink = 128;
}  // namespace colours

// Attribute byte as on the PC: bits 0-3 text colour, bits 4-6 background,
// bit 7 blink.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

inline constexpr std::uint8_t kStartupAttr = 0x07;  // light grey on black

// The codes Write acts on instead of showing: bell (7), backspace (8), line
// feed (10) and carriage return (13). Every other code is shown as its glyph.
// One comparison and one bit test, as it is asked of every byte written.
inline constexpr bool IsControl(std::uint8_t code) {
  constexpr std::uint32_t kControls =
      (1u << 7) | (1u << 8) | (1u << 10) | (1u << 13);
  return code < 32 && ((kControls >> code) & 1u) != 0;
}

class Screen {
 public:
  Screen();

  // Window in screen coordinates. One that does not fit the screen or is
  // inverted is not set and the previous window stays. A window that is set
  // moves the cursor to its top-left corner.
  void SetWindow(int left, int top, int right, int bottom);
  // Fills the window with blanks in the current colours; cursor to (1,1).
  void ClearWindow();
  // Fills from the cursor to the window's right edge; the cursor stays.
  void ClearToEndOfRow();
  // Window coordinates; a position outside the window is ignored.
  void MoveCursor(int column, int row);
  // Colour numbers as the programs pass them: 0-15 text colour, 16 and more
  // mean (colour & 15) blinking. Neither changes the other.
  void SetTextColour(int colour);
  // Only bits 0-2 count.
  void SetBackground(int colour);

  // Writes bytes at the cursor in the current colours. Codes 7 (bell), 8
  // (back one column, not past the window's left edge), 10 (next row) and 13
  // (first column) act as controls; every other byte is placed as a
  // character. After the last column the cursor wraps to the next row;
  // moving below the last row scrolls the window up one row.
  void Write(std::string_view bytes);
  // A line end: first column of the next row, scrolling at the bottom.
  void LineEnd();

  // The cursor in window coordinates and in screen coordinates.
  int CursorColumn() const { return cursor_x_ - left_ + 1; }
  int CursorRow() const { return cursor_y_ - top_ + 1; }
  int ScreenCursorColumn() const { return cursor_x_; }
  int ScreenCursorRow() const { return cursor_y_; }

  int WindowLeft() const { return left_; }
  int WindowTop() const { return top_; }
  int WindowRight() const { return right_; }
  int WindowBottom() const { return bottom_; }

  std::uint8_t Attr() const { return attr_; }
  void SetAttr(std::uint8_t attr) { attr_ = attr; }

  // Cursor shape as the video BIOS takes it (start and end scan line). A
  // start line with bit 5 set, one past the 16-line cell, or one below the
  // end line hides the cursor; any other shape shows it.
  void SetCursorShape(int start_line, int end_line);
  bool CursorVisible() const { return cursor_visible_; }

  // Called just before the window scrolls up one row, with the screen as it
  // is then (the transcript keeps the row that leaves). nullptr: none.
  using ScrollHook = void (*)(void* context, const Screen& screen);
  void SetScrollHook(ScrollHook hook, void* context) {
    scroll_hook_ = hook, scroll_context_ = context;
  }

  // How many bells were rung since the last call; the renderer passes them on.
  int TakeBells();

  // Screen coordinates, 1-based.
  const Cell& At(int column, int row) const {
    return cells_[rows_[row - 1] * kScreenColumns + (column - 1)];
  }
  Cell& At(int column, int row) {
    return cells_[rows_[row - 1] * kScreenColumns + (column - 1)];
  }

 private:
  void NextRow();
  void ScrollUp();

  // Each screen row's cells are contiguous; rows_ says where each row is
  // kept, so that scrolling a window as wide as the screen moves row
  // numbers, not cells.
  std::array<Cell, std::size_t{kScreenColumns} * kScreenRows> cells_;
  std::array<std::uint8_t, kScreenRows> rows_;
  int left_ = 1, top_ = 1, right_ = kScreenColumns, bottom_ = kScreenRows;
  int cursor_x_ = 1, cursor_y_ = 1;  // screen coordinates
  std::uint8_t attr_ = kStartupAttr;
  bool cursor_visible_ = true;
  int bells_ = 0;
  ScrollHook scroll_hook_ = nullptr;
  void* scroll_context_ = nullptr;
};

}  // namespace platform
