/*
 * Runs a byte stream through a small state machine that keeps an 80x25 grid of cells, a cursor and
 * a current attribute. Feed sends each finished character to Put, and hands each control sequence
 * to Control once its final byte arrives. Whatever writes cells also widens one pending rectangle,
 * which a caller collects with TakeChanges before reading the cells. Parser state lives in
 * members, so a sequence or character split between two Feed calls resumes where it stopped.
 */
#include "platform/terminal/replay.h"

#include <algorithm>
#include <charconv>

namespace platform {
namespace {

// The DOS colour of each ANSI colour 0-7 (the same swap both ways).
constexpr std::uint8_t kDosColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

FrameReplay::FrameReplay()
    : cells_(static_cast<std::size_t>(kScreenColumns) * kScreenRows) {}

// Grows the rectangle to take in one cell: marks at column 5, row 3 and then column 2, row 7 give
// columns 2-5, rows 3-7.
void FrameReplay::Mark(int column, int row) {
  Changes& c = changes_;
  if (!c.any) {
    // The first mark after a clear must carry the cleared flag over, or the caller would miss the
    // clear.
    c = {c.cleared, true, column, row, column, row};
    return;
  }
  c.left = std::min(c.left, column), c.right = std::max(c.right, column);
  c.top = std::min(c.top, row), c.bottom = std::max(c.bottom, row);
}

void FrameReplay::Put(char32_t point) {
  // With autowrap off a glyph past the last column stays off the screen.
  if (cursor_x_ >= 1 && cursor_x_ <= kScreenColumns && cursor_y_ >= 1 &&
      cursor_y_ <= kScreenRows) {
    Cell& cell =
        cells_[static_cast<std::size_t>(cursor_y_ - 1) * kScreenColumns +
               static_cast<std::size_t>(cursor_x_ - 1)];
    // Every glyph of code page 437 is in the Basic Multilingual Plane.
    cell = {point <= 0xFFFF ? static_cast<char16_t>(point) : u'?', attr_};
    Mark(cursor_x_, cursor_y_);
  }
  // Stops at column 81, one past the edge, where further glyphs are dropped until a move.
  if (cursor_x_ <= kScreenColumns) ++cursor_x_;
}

int FrameReplay::Param(std::size_t index, int fallback) const {
  std::string_view rest = params_;
  if (!rest.empty() && rest[0] == '?') rest.remove_prefix(1);
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t semicolon = rest.find(';');
    if (semicolon == std::string_view::npos) return fallback;
    rest.remove_prefix(semicolon + 1);
  }
  int value = 0;
  const auto result =
      std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // An empty field consumes no digits and so yields the fallback, as a missing one does.
  return result.ptr == rest.data() ? fallback : value;
}

// Applies the parameters left to right: "0;5;91;40" resets, sets the blink bit, makes the text 8+4
// and the background 0, giving 0x8C. An empty list runs once as 0, a reset.
void FrameReplay::Colours() {
  const std::size_t count =
      static_cast<std::size_t>(std::count(params_.begin(), params_.end(), ';'));
  for (std::size_t i = 0; i <= count; ++i) {
    const int p = Param(i, 0);
    if (p == 0) {
      attr_ = kStartupAttr;
    } else if (p == 1) {
      attr_ |= 0x08;
    } else if (p == 22) {
      attr_ &= 0xF7;
    } else if (p == 5) {
      attr_ |= 0x80;
    } else if (p == 25) {
      attr_ &= 0x7F;
    } else if (p >= 30 && p <= 37) {
      // Bit 3 is kept, so an earlier bold still brightens the new colour.
      attr_ = (attr_ & 0xF8) | kDosColour[p - 30];
    } else if (p >= 90 && p <= 97) {
      attr_ = (attr_ & 0xF0) | 0x08 | kDosColour[p - 90];
    } else if (p == 39) {
      attr_ = (attr_ & 0xF0) | 0x07;
    } else if (p >= 40 && p <= 47) {
      attr_ = (attr_ & 0x8F) | (kDosColour[p - 40] << 4);
    } else if (p == 49) {
      attr_ &= 0x8F;
    }
  }
}

void FrameReplay::Control(char final_byte) {
  const bool private_mode = !params_.empty() && params_[0] == '?';
  switch (final_byte) {
    case 'H':
    case 'f':
      cursor_y_ = std::clamp(Param(0, 1), 1, kScreenRows);
      cursor_x_ = std::clamp(Param(1, 1), 1, kScreenColumns);
      break;
    case 'm':
      if (!private_mode) Colours();
      break;
    case 'J':
      if (Param(0, 0) == 2) {
        std::fill(cells_.begin(), cells_.end(), Cell{u' ', attr_});
        // Earlier marks are dropped, since the clear covers them; the cursor stays put.
        changes_ = {true, false};
      }
      break;
    case 'K':
      if (Param(0, 0) == 0 && cursor_x_ <= kScreenColumns) {
        for (int x = cursor_x_; x <= kScreenColumns; ++x) {
          cells_[static_cast<std::size_t>(cursor_y_ - 1) * kScreenColumns +
                 static_cast<std::size_t>(x - 1)] = {u' ', attr_};
          Mark(x, cursor_y_);
        }
      }
      break;
    case 'h':
    case 'l':
      if (private_mode && Param(0, 0) == 25)
        cursor_visible_ = final_byte == 'h';
      break;
    default: break;
  }
}

void FrameReplay::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::kEscape:
        if (byte == '[') {
          params_.clear();
          state_ = State::kControl;
        } else {
          state_ = State::kGround;  // a two-byte sequence: passed over
        }
        continue;
      case State::kControl:
        if (byte >= 0x40 && byte <= 0x7E) {
          Control(static_cast<char>(byte));
          // Digits, ';' and '?' all lie below 0x40, so none of them ends a sequence early.
          state_ = State::kGround;
        } else if (params_.size() < 64) {
          params_ += static_cast<char>(byte);
        }
        continue;
      case State::kGround: break;
    }
    if (utf8_left_ > 0 && (byte & 0xC0) == 0x80) {
      // Each continuation byte adds six bits: E2 95 94 goes 0x2, 0x95, 0x2554.
      utf8_ = (utf8_ << 6) | (byte & 0x3F);
      if (--utf8_left_ == 0) Put(utf8_);
      continue;
    }
    // Any other byte abandons an unfinished character and is then read afresh.
    utf8_left_ = 0;
    if (byte == 0x1B) {
      state_ = State::kEscape;
    } else if (byte == 0x07) {
      ++bells_;
    } else if (byte >= 0xF0) {
      utf8_ = byte & 0x07, utf8_left_ = 3;
    } else if (byte >= 0xE0) {
      utf8_ = byte & 0x0F, utf8_left_ = 2;
    } else if (byte >= 0xC0) {
      utf8_ = byte & 0x1F, utf8_left_ = 1;
    } else if (byte >= 0x20 && byte < 0x7F) {
      Put(byte);
    }
  }
}

// Cursor moves and visibility are not part of the changes, so a caller reads those separately.
FrameReplay::Changes FrameReplay::TakeChanges() {
  const Changes changes = changes_;
  changes_ = {};
  return changes;
}

int FrameReplay::TakeBells() {
  const int bells = bells_;
  bells_ = 0;
  return bells;
}

}  // namespace platform
