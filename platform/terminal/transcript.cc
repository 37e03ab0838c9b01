#include "platform/terminal/transcript.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

bool IsBlank(std::uint8_t ch) { return ch == ' ' || ch == 0; }

// How many of a row's states since the last key wait are remembered.
constexpr std::size_t kStatesKept = 4;

// The last column of a row that is not blank; 0 for a blank row.
int LastText(const Screen& screen, int row) {
  for (int x = kScreenColumns; x >= 1; --x) {
    if (!IsBlank(screen.At(x, row).ch)) return x;
  }
  return 0;
}

}  // namespace

Transcript::Transcript() { std::memset(written_, ' ', sizeof written_); }

bool Transcript::Pending(const Screen& screen, int row) const {
  for (int x = 1; x <= kScreenColumns; ++x) {
    if (screen.At(x, row).ch != written_[row][x]) return true;
  }
  return false;
}

void Transcript::MarkWritten(const Screen& screen, int row) {
  for (int x = 1; x <= kScreenColumns; ++x)
    written_[row][x] = screen.At(x, row).ch;
}

void Transcript::CloseLine() {
  if (open_ != Open::kNone) text_ += line_end_;
  open_ = Open::kNone;
}

void Transcript::Emit(const Screen& screen, int row, bool keep_open,
                      int runs_on_to, const std::uint8_t* cells) {
  // The row's characters: as the screen has them, or as given.
  std::uint8_t shown[kScreenColumns + 1];
  int last = 0;
  for (int x = 1; x <= kScreenColumns; ++x) {
    shown[x] = cells != nullptr ? cells[x] : screen.At(x, row).ch;
    if (!IsBlank(shown[x])) last = x;
  }
  const bool continuing =
      open_ == Open::kRunOn && row == run_on_row_ && ran_on_[row].on;
  // A row that runs on into the next goes to the edge of the window it ran
  // on in, blanks included; a row that another ran on into starts at that
  // window's left edge.
  if (runs_on_to == 0 && row < kScreenRows && ran_on_[row + 1].on &&
      Pending(screen, row + 1)) {
    runs_on_to = ran_on_[row + 1].right;
  }
  const int from = continuing ? ran_on_[row].left : 1;
  const int to = runs_on_to != 0 ? runs_on_to : last;
  std::memcpy(&written_[row][1], &shown[1], kScreenColumns);
  written_since_wait_[row] = true;
  // Once written, the row no longer runs on from the one above.
  ran_on_[row] = {};
  // What the row showed, for Save: its last few states are enough for a
  // redraw, and a count written over in place keeps no more.
  std::vector<std::string>& states = shown_since_wait_[row];
  if (states.size() >= kStatesKept) states.erase(states.begin());
  states.emplace_back(reinterpret_cast<const char*>(&shown[1]), kScreenColumns);
  std::string line;
  for (int x = from; x <= to; ++x) line += charset_->Glyph(shown[x]);

  if (open_ == Open::kCursorRow && row == open_row_ &&
      line.compare(0, open_text_.size(), open_text_) == 0) {
    text_.append(line, open_text_.size());
  } else if (continuing) {
    text_ += line;
  } else {
    CloseLine();
    text_ += line;
  }
  open_ = Open::kNone;
  if (keep_open) {
    open_ = Open::kCursorRow;
    open_row_ = row;
    open_text_ = std::move(line);
  } else if (runs_on_to != 0) {
    open_ = Open::kRunOn;
    run_on_row_ = row + 1;
  } else {
    text_ += line_end_;
  }
}

bool Transcript::HasUnwrittenText(const Screen& screen, int row) const {
  for (int x = 1; x <= kScreenColumns; ++x) {
    const std::uint8_t ch = screen.At(x, row).ch;
    if (!IsBlank(ch) && ch != written_[row][x]) return true;
  }
  return false;
}

void Transcript::Save(const Screen& screen, int row) {
  // A row that shows only what was written of it already (part of a row
  // cleared away bit by bit) loses nothing.
  if (!HasUnwrittenText(screen, row)) return;
  // Nor does a row cleared or scrolled away that came back to what it was
  // written as since the last key wait (a header drawn again over a banner
  // that had been written over it). A count written over in place always
  // gets its line: it is kept before the write, not here.
  std::string cells(kScreenColumns, ' ');
  for (int x = 1; x <= kScreenColumns; ++x) {
    cells[static_cast<std::size_t>(x - 1)] =
        static_cast<char>(screen.At(x, row).ch);
  }
  const std::vector<std::string>& before = shown_since_wait_[row];
  if (std::find(before.begin(), before.end(), cells) != before.end()) {
    MarkWritten(screen, row);
    return;
  }
  SaveRowsAbove(screen, row);
  Emit(screen, row, false, 0, nullptr);
}

// The rows above one about to be written that hold text not written yet
// come first, so that the transcript keeps the screen's order (the top edge
// of a frame before the row below it that is written over). A row already
// written since the last key wait is in the middle of a change that the
// program makes row by row (a record's fields, written in turns on two
// rows): it waits for its own turn, else it would come out once more.
void Transcript::SaveRowsAbove(const Screen& screen, int row) {
  for (int above = 1; above < row; ++above) {
    if (!written_since_wait_[above] && HasUnwrittenText(screen, above)) {
      Emit(screen, above, false, 0, nullptr);
    }
  }
}

void Transcript::BeforeReplace(const Screen& screen, int row, int left,
                               int right, std::string_view with, bool write) {
  for (int x = left; x <= right; ++x) {
    const std::uint8_t ch = screen.At(x, row).ch;
    const std::size_t i = static_cast<std::size_t>(x - left);
    const std::uint8_t next =
        i < with.size() ? static_cast<std::uint8_t>(with[i]) : ' ';
    if (!IsBlank(ch) && ch != next) {
      if (write && row == before_row_) {
        // The row as it stood before the writes that go on from one
        // another here began: what they changed so far is part of the same
        // update, not a state of its own.
        // Only text not written yet is worth a line of its own.
        bool unwritten = false;
        for (int c = 1; c <= kScreenColumns && !unwritten; ++c) {
          unwritten = !IsBlank(before_[c]) && before_[c] != written_[row][c];
        }
        if (unwritten) {
          SaveRowsAbove(screen, row);
          Emit(screen, row, false, 0, before_);
        }
      } else {
        Save(screen, row);
      }
      return;
    }
  }
}

void Transcript::Write(Screen& screen, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto code = static_cast<std::uint8_t>(bytes[i]);
    if (IsControl(code)) {
      screen.Write(bytes.substr(i, 1));
      if (code == 10) ran_on_[screen.ScreenCursorRow()] = {};
      ++i;
      continue;
    }
    // The characters that go along the cursor's row: up to the window's
    // right edge or the next control.
    const int x = screen.ScreenCursorColumn(), y = screen.ScreenCursorRow();
    if (x != end_x_ || y != end_y_) {
      before_row_ = y;
      for (int c = 1; c <= kScreenColumns; ++c) before_[c] = screen.At(c, y).ch;
    }
    const std::size_t room =
        static_cast<std::size_t>(screen.WindowRight() - x + 1);
    std::size_t end = i;
    while (end < bytes.size() && end - i < room &&
           !IsControl(static_cast<std::uint8_t>(bytes[end]))) {
      ++end;
    }
    const std::string_view run = bytes.substr(i, end - i);
    // What the run replaces is kept first; only then does the row it goes
    // into run on from the one above.
    BeforeReplace(screen, y, x, x + static_cast<int>(run.size()) - 1, run,
                  true);
    NoteRunOn(screen);
    wrapping_ = run.size() == room;
    screen.Write(run);
    if (wrapping_) wrapped_into_ = screen.ScreenCursorRow();
    wrapping_ = false;
    end_x_ = screen.ScreenCursorColumn(), end_y_ = screen.ScreenCursorRow();
    // Past a wrap the writes go on in another row, one of their own.
    if (end_y_ != y) before_row_ = 0;
    i = end;
  }
}

// Characters follow a wrap where it left the cursor: the row it wrapped
// into goes on from the row above. A move in between makes it a row of its
// own, as a character put in the last column of a frame is.
void Transcript::NoteRunOn(const Screen& screen) {
  if (wrapped_into_ == 0) return;
  if (screen.ScreenCursorRow() == wrapped_into_ &&
      screen.ScreenCursorColumn() == screen.WindowLeft()) {
    ran_on_[wrapped_into_] = {true, screen.WindowLeft(), screen.WindowRight()};
  }
  wrapped_into_ = 0;
}

void Transcript::LineEnd(Screen& screen) {
  screen.LineEnd();
  ran_on_[screen.ScreenCursorRow()] = {};
}

void Transcript::ClearWindow(Screen& screen) {
  for (int row = screen.WindowTop(); row <= screen.WindowBottom(); ++row) {
    BeforeReplace(screen, row, screen.WindowLeft(), screen.WindowRight(), {},
                  false);
    if (screen.WindowLeft() <= ran_on_[row].left &&
        ran_on_[row].left <= screen.WindowRight()) {
      ran_on_[row] = {};
    }
  }
  screen.ClearWindow();
  before_row_ = 0, end_x_ = 0, end_y_ = 0;
}

void Transcript::ClearToEndOfRow(Screen& screen) {
  const int row = screen.ScreenCursorRow();
  BeforeReplace(screen, row, screen.ScreenCursorColumn(), screen.WindowRight(),
                {}, false);
  before_row_ = 0, end_x_ = 0, end_y_ = 0;
  if (screen.ScreenCursorColumn() <= ran_on_[row].left) ran_on_[row] = {};
  screen.ClearToEndOfRow();
}

void Transcript::BeforeScroll(const Screen& screen) {
  const int top = screen.WindowTop(), bottom = screen.WindowBottom();
  const int left = screen.WindowLeft(), right = screen.WindowRight();
  // A window of one row that a text wraps in: the text runs on in the same
  // row once it has scrolled.
  const bool runs_on_in_place = wrapping_ && top == bottom && !quiet_ &&
                                Pending(screen, top) &&
                                LastText(screen, top) > 0;
  if (runs_on_in_place) {
    Emit(screen, top, false, right, nullptr);
  } else if (!quiet_) {
    Save(screen, top);
  }
  before_row_ = 0;
  // What was written moves up with the window's cells.
  for (int row = top; row < bottom; ++row) {
    std::memcpy(&written_[row][left], &written_[row + 1][left],
                static_cast<std::size_t>(right - left + 1));
    ran_on_[row] = ran_on_[row + 1];
    written_since_wait_[row] = written_since_wait_[row + 1];
  }
  written_since_wait_[bottom] = false;
  // What the window's rows showed moves with them only in part: forgotten.
  for (int row = top; row <= bottom; ++row) shown_since_wait_[row].clear();
  std::memset(&written_[bottom][left], ' ',
              static_cast<std::size_t>(right - left + 1));
  ran_on_[bottom] = {};
  if (wrapped_into_ > top && wrapped_into_ <= bottom) {
    --wrapped_into_;
  } else if (wrapped_into_ == top) {
    wrapped_into_ = 0;
  }
  if (runs_on_in_place) {
    ran_on_[top] = {true, left, right};
    run_on_row_ = top;
    return;
  }
  if (open_ == Open::kRunOn && run_on_row_ == top) CloseLine();
  if (open_ == Open::kCursorRow && open_row_ >= top && open_row_ <= bottom) {
    CloseLine();
  } else if (open_ == Open::kRunOn && run_on_row_ > top &&
             run_on_row_ <= bottom) {
    --run_on_row_;
  }
}

void Transcript::WriteApart(Screen& screen, std::string_view line) {
  Snapshot(screen, true);
  quiet_ = true;
  if (screen.CursorColumn() != 1) screen.LineEnd();
  screen.Write(line);
  screen.LineEnd();
  quiet_ = false;
  for (int row = 1; row <= kScreenRows; ++row) {
    MarkWritten(screen, row);
    ran_on_[row] = {};
  }
  wrapped_into_ = 0;
  for (char ch : line) text_ += charset_->Glyph(static_cast<std::uint8_t>(ch));
  text_ += line_end_;
}

void Transcript::Snapshot(const Screen& screen, bool at_end) {
  int first = 0, last = 0;
  for (int row = 1; row <= kScreenRows; ++row) {
    if (!Pending(screen, row)) continue;
    if (LastText(screen, row) > 0) {
      if (first == 0) first = row;
      last = row;
    } else {
      // A row that was cleared: nothing of it to show.
      MarkWritten(screen, row);
    }
  }
  if (first != 0) {
    const bool cursor_after_text =
        screen.ScreenCursorRow() == last && screen.ScreenCursorColumn() > 1;
    for (int row = first; row <= last; ++row) {
      const bool blank = LastText(screen, row) == 0;
      if (!blank && !Pending(screen, row)) continue;
      Emit(screen, row, !at_end && row == last && cursor_after_text, 0,
           nullptr);
    }
  }
  if (at_end) CloseLine();
  for (bool& written : written_since_wait_) written = false;
  for (auto& shown : shown_since_wait_) shown.clear();
}

}  // namespace platform
