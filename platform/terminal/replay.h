// The renderer's frames played back onto a grid of cells, for a screen that
// is a buffer of cells (a Windows console) rather than a stream of bytes:
// the frames stay the one way the screen is shown, and this reads them
// back. It knows what frames are made of: cursor moves (ESC[y;xH, ESC[H),
// colours (SGR: reset, bold, blink, the eight colours and their bright
// forms, text and background), the clear (ESC[2J) and the clear to the end
// of the row (ESC[K), the cursor's visibility (ESC[?25h, ESC[?25l), the
// bell, and glyphs in UTF-8. Anything else is passed over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/screen.h"

namespace platform {

class FrameReplay {
 public:
  struct Cell {
    char16_t glyph = u' ';
    std::uint8_t attr = kStartupAttr;  // as on the PC: blink, back, text
    bool operator==(const Cell&) const = default;
  };
  // The rectangle of cells written since the last TakeChanges (1-based,
  // inclusive), and whether everything was cleared first.
  struct Changes {
    bool cleared = false;
    bool any = false;
    int left = 0, top = 0, right = 0, bottom = 0;
  };

  FrameReplay();
  void Feed(std::string_view bytes);

  const Cell& At(int column, int row) const {
    return cells_[static_cast<std::size_t>(row - 1) * kScreenColumns +
                  static_cast<std::size_t>(column - 1)];
  }
  Changes TakeChanges();
  int CursorColumn() const { return cursor_x_; }
  int CursorRow() const { return cursor_y_; }
  bool CursorVisible() const { return cursor_visible_; }
  // Bells rung since the last call.
  int TakeBells();

 private:
  enum class State : std::uint8_t { kGround, kEscape, kControl };
  void Put(char32_t point);
  void Mark(int column, int row);
  void Control(char final_byte);
  void Colours();
  int Param(std::size_t index, int fallback) const;

  std::vector<Cell> cells_;
  State state_ = State::kGround;
  std::string params_;  // of the control sequence under way
  char32_t utf8_ = 0;   // the character being read
  int utf8_left_ = 0;   // its continuation bytes still to come
  int cursor_x_ = 1, cursor_y_ = 1;
  bool cursor_visible_ = true;
  std::uint8_t attr_ = kStartupAttr;
  int bells_ = 0;
  Changes changes_;
};

}  // namespace platform
