/*
 * Exercises Screen as a caller sees it: each test sets a window, colours and cursor, performs an
 * operation, and reads back cells, cursor, attribute or bell count. RowText compares characters in
 * screen coordinates whatever the window is. Mark and MarkedOutside work as a pair: the first
 * fills the grid before the operation, the second proves afterwards that nothing outside a
 * rectangle was touched. Tests driven by a table build a new Screen for each case, so no state
 * passes from one case to the next.
 */
#include "platform/terminal/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// The characters of screen row `row` from `first` to `last`.
std::string RowText(const Screen& s, int row, int first = 1,
                    int last = kScreenColumns) {
  std::string text;
  for (int column = first; column <= last; ++column) {
    text += static_cast<char>(s.At(column, row).ch);
  }
  return text;
}

// Marks every cell with a character and attribute no operation produces, so
// a test sees which cells an operation touched.
void Mark(Screen& s) {
  // Writes through At, which knows nothing of the window, so the whole grid is filled and the
  // cursor and current attribute stay as they were.
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      s.At(column, row) = Cell{'#', 0x5A};
    }
  }
}

// Only meaningful after Mark on the same screen. The bounds are inclusive screen coordinates, and
// cells inside them are not looked at, so the test has to check those itself.
bool MarkedOutside(const Screen& s, int left, int top, int right, int bottom) {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const bool inside =
          column >= left && column <= right && row >= top && row <= bottom;
      if (!inside && s.At(column, row) != Cell{'#', 0x5A}) return false;
    }
  }
  return true;
}

TEST(ScreenTest, StartsAsWholeScreenBlankLightGrey) {
  Screen s;
  EXPECT_EQ(s.WindowLeft(), 1);
  EXPECT_EQ(s.WindowTop(), 1);
  EXPECT_EQ(s.WindowRight(), 80);
  EXPECT_EQ(s.WindowBottom(), 25);
  EXPECT_EQ(s.CursorColumn(), 1);
  EXPECT_EQ(s.CursorRow(), 1);
  EXPECT_EQ(s.Attr(), 0x07);
  EXPECT_TRUE(s.CursorVisible());
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      ASSERT_EQ(s.At(column, row), (Cell{' ', 0x07})) << column << "," << row;
    }
  }
}

TEST(ScreenTest, SetWindowOnlyWhenItFitsAndIsNotInverted) {
  const struct {
    const char* name;
    int left, top, right, bottom;
    bool set;
  } kCases[] = {
      {"whole screen", 1, 1, 80, 25, true},
      {"one cell at the corner", 80, 25, 80, 25, true},
      {"one row", 1, 12, 80, 12, true},
      {"one column", 40, 1, 40, 25, true},
      {"left 0", 0, 1, 80, 25, false},
      {"top 0", 1, 0, 80, 25, false},
      {"right 81", 1, 1, 81, 25, false},
      {"bottom 26", 1, 1, 80, 26, false},
      {"negative", -5, -5, 10, 10, false},
      {"left right of right", 30, 5, 29, 10, false},
      {"top below bottom", 5, 11, 30, 10, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Screen s;
    // A known state for a refused window to leave alone: the cursor at (3,4) in a window starting
    // at (10,5) is screen position (12,8). The cursor is moved off the corner so that a wrongly
    // accepted call, which would send it to the corner, shows.
    s.SetWindow(10, 5, 20, 15);
    s.MoveCursor(3, 4);
    s.SetWindow(c.left, c.top, c.right, c.bottom);
    if (c.set) {
      EXPECT_EQ(s.WindowLeft(), c.left);
      EXPECT_EQ(s.WindowTop(), c.top);
      EXPECT_EQ(s.WindowRight(), c.right);
      EXPECT_EQ(s.WindowBottom(), c.bottom);
      EXPECT_EQ(s.ScreenCursorColumn(), c.left);
      EXPECT_EQ(s.ScreenCursorRow(), c.top);
    } else {
      EXPECT_EQ(s.WindowLeft(), 10);
      EXPECT_EQ(s.WindowTop(), 5);
      EXPECT_EQ(s.WindowRight(), 20);
      EXPECT_EQ(s.WindowBottom(), 15);
      EXPECT_EQ(s.ScreenCursorColumn(), 12);
      EXPECT_EQ(s.ScreenCursorRow(), 8);
    }
  }
}

TEST(ScreenTest, MoveCursorIsWindowRelativeAndIgnoresOutside) {
  const struct {
    int column, row;
    bool moves;
  } kCases[] = {
      {1, 1, true},  {11, 11, true}, {5, 7, true},   {0, 1, false},
      {1, 0, false}, {12, 1, false}, {1, 12, false}, {-1, -1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.column << "," << c.row);
    Screen s;
    s.SetWindow(10, 5, 20, 15);  // 11 columns by 11 rows
    // Starts away from (1,1), so that an ignored move can be told from one that was clamped or
    // sent to the corner. Column 12 would be screen column 21, one past the window's right edge.
    s.MoveCursor(2, 3);
    s.MoveCursor(c.column, c.row);
    const int column = c.moves ? c.column : 2, row = c.moves ? c.row : 3;
    EXPECT_EQ(s.CursorColumn(), column);
    EXPECT_EQ(s.CursorRow(), row);
    EXPECT_EQ(s.ScreenCursorColumn(), 9 + column);
    EXPECT_EQ(s.ScreenCursorRow(), 4 + row);
  }
}

TEST(ScreenTest, ClearsStayInsideTheWindowInTheCurrentColours) {
  Screen s;
  Mark(s);
  s.SetWindow(10, 5, 20, 8);
  s.SetAttr(0x1E);
  // Window position (4,2) is screen position (13,6), so columns 13 to 20 are blanked, while 10 to
  // 12 and column 21 keep their marks.
  s.MoveCursor(4, 2);
  s.ClearToEndOfRow();
  EXPECT_EQ(s.CursorColumn(), 4);
  EXPECT_EQ(s.CursorRow(), 2);
  EXPECT_EQ(RowText(s, 6, 10, 21), "###        #");
  EXPECT_EQ(s.At(13, 6).attr, 0x1E);
  EXPECT_EQ(s.At(12, 6).attr, 0x5A);
  EXPECT_TRUE(MarkedOutside(s, 10, 6, 20, 6));

  // Leaves the corner first, so that the cursor's return to it can only come from ClearWindow.
  s.MoveCursor(5, 3);
  s.ClearWindow();
  EXPECT_EQ(s.ScreenCursorColumn(), 10);
  EXPECT_EQ(s.ScreenCursorRow(), 5);
  for (int row = 5; row <= 8; ++row) {
    for (int column = 10; column <= 20; ++column) {
      ASSERT_EQ(s.At(column, row), (Cell{' ', 0x1E})) << column << "," << row;
    }
  }
  EXPECT_TRUE(MarkedOutside(s, 10, 5, 20, 8));
}

TEST(ScreenTest, WritePlacesCharactersInTheCurrentColoursAndAdvances) {
  Screen s;
  s.SetAttr(0x4F);
  s.MoveCursor(10, 3);
  s.Write("abc");
  EXPECT_EQ(RowText(s, 3, 9, 13), " abc ");
  EXPECT_EQ(s.At(11, 3).attr, 0x4F);
  EXPECT_EQ(s.At(13, 3).attr, 0x07);
  EXPECT_EQ(s.CursorColumn(), 13);
  EXPECT_EQ(s.CursorRow(), 3);
}

TEST(ScreenTest, WrapsAtOnceAfterTheLastColumn) {
  Screen s;
  s.MoveCursor(4, 3);
  s.Write(std::string(77, 'a'));  // fills columns 4 to 80 exactly
  EXPECT_EQ(RowText(s, 3, 4), std::string(77, 'a'));
  // The wrap comes with the character that fills column 80, not with the next one, so the cursor
  // is already on row 4 while that row is still blank.
  EXPECT_EQ(s.CursorColumn(), 1);
  EXPECT_EQ(s.CursorRow(), 4);
  EXPECT_EQ(RowText(s, 4), std::string(80, ' '));
  s.Write("bc");
  EXPECT_EQ(RowText(s, 4, 1, 3), "bc ");

  Screen narrow;
  narrow.SetWindow(30, 10, 34, 12);
  // Window column 4 is screen column 33, which leaves room for two characters: x and y fill 33 and
  // 34, and z goes to column 30 of the next row.
  narrow.MoveCursor(4, 1);
  narrow.Write("xyz");
  EXPECT_EQ(RowText(narrow, 10, 29, 35), "    xy ");
  EXPECT_EQ(RowText(narrow, 11, 29, 35), " z     ");
  EXPECT_EQ(narrow.CursorColumn(), 2);
  EXPECT_EQ(narrow.CursorRow(), 2);
}

TEST(ScreenTest, ScrollsOnlyTheWindowAndBlanksTheNewRowInTheCurrentColours) {
  Screen s;
  Mark(s);
  s.SetWindow(10, 5, 14, 7);  // 5 columns by 3 rows
  s.ClearWindow();
  // 14 characters leave one of the window's 15 cells free, so nothing has scrolled yet. The
  // attribute changes before the last one is written, which shows that the new row takes the
  // colours current at the scroll (0x30), while cells moved up keep their own (0x07). At 5 columns
  // wide, the window scrolls by copying cells rather than by turning rows_.
  s.Write("11111222223333");
  EXPECT_EQ(s.CursorRow(), 3);
  s.SetAttr(0x30);
  s.Write("3");  // the last cell of the window: scrolls at once
  EXPECT_EQ(RowText(s, 5, 10, 14), "22222");
  EXPECT_EQ(RowText(s, 6, 10, 14), "33333");
  EXPECT_EQ(RowText(s, 7, 10, 14), "     ");
  EXPECT_EQ(s.At(10, 7).attr, 0x30);
  EXPECT_EQ(s.At(10, 6).attr, 0x07);
  EXPECT_EQ(s.CursorColumn(), 1);
  EXPECT_EQ(s.CursorRow(), 3);
  EXPECT_TRUE(MarkedOutside(s, 10, 5, 14, 7));

  s.Write("4");
  // On the bottom row a line end scrolls as a wrap does, so the 4 moves up to the middle row and
  // the cursor stays on the third.
  s.LineEnd();
  EXPECT_EQ(RowText(s, 5, 10, 14), "33333");
  EXPECT_EQ(RowText(s, 6, 10, 14), "4    ");
  EXPECT_EQ(s.CursorColumn(), 1);
  EXPECT_EQ(s.CursorRow(), 3);
  EXPECT_TRUE(MarkedOutside(s, 10, 5, 14, 7));
}

TEST(ScreenTest, ControlCodesMoveTheCursorAndPlaceNothing) {
  // In the last case the line feeds keep the column: a leaves the cursor in column 2, so b lands
  // there on row 3. The next feed scrolls b up to row 2 and a out of the window, and c goes to
  // column 3 of the bottom row.
  const struct {
    const char* name;
    std::string bytes;
    std::string row1, row2, row3;  // window rows, 5 columns each
    int column, row, bells;
  } kCases[] = {
      {"bell", "ab\x07", "ab   ", "     ", "     ", 3, 1, 1},
      {"bells are counted", "\x07\x07\x07", "     ", "     ", "     ", 1, 1, 3},
      {"backspace erases nothing", "abc\b\b", "abc  ", "     ", "     ", 2, 1,
       0},
      {"backspace then overwrite", "abc\bX", "abX  ", "     ", "     ", 4, 1,
       0},
      {"backspace stops at the left edge", "a\b\b\bX", "X    ", "     ",
       "     ", 2, 1, 0},
      {"backspace does not go back a row", "abcdef\b\b", "abcde", "f    ",
       "     ", 1, 2, 0},
      {"line feed keeps the column", "ab\ncd", "ab   ", "  cd ", "     ", 5, 2,
       0},
      {"carriage return", "abc\rX", "Xbc  ", "     ", "     ", 2, 1, 0},
      {"CR LF", "ab\r\ncd", "ab   ", "cd   ", "     ", 3, 2, 0},
      {"line feed at the bottom scrolls", "a\n\nb\nc", "     ", " b   ",
       "  c  ", 4, 3, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.SetWindow(10, 5, 14, 7);
    s.Write(c.bytes);
    EXPECT_EQ(RowText(s, 5, 10, 14), c.row1);
    EXPECT_EQ(RowText(s, 6, 10, 14), c.row2);
    EXPECT_EQ(RowText(s, 7, 10, 14), c.row3);
    EXPECT_EQ(s.CursorColumn(), c.column);
    EXPECT_EQ(s.CursorRow(), c.row);
    EXPECT_EQ(s.TakeBells(), c.bells);
    // Taking the bells sets the count back to zero, so a second call finds none.
    EXPECT_EQ(s.TakeBells(), 0);
  }
}

TEST(ScreenTest, EveryOtherCodeIsPlacedAsACharacter) {
  Screen s;
  std::string all;
  for (int code = 0; code < 256; ++code) {
    if (code != 7 && code != 8 && code != 10 && code != 13) {
      all += static_cast<char>(code);
    }
  }
  // The 252 codes fill three rows and 12 columns of the fourth, so nothing scrolls and index i
  // stays at column i % 80 + 1, row i / 80 + 1. Code 0 is written too, as the string carries its
  // length.
  s.Write(all);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const int column = static_cast<int>(i % 80) + 1;
    const int row = static_cast<int>(i / 80) + 1;
    ASSERT_EQ(s.At(column, row).ch, static_cast<std::uint8_t>(all[i])) << i;
  }
  EXPECT_EQ(s.TakeBells(), 0);
}

// 140 is 0x8C: the low four bits give 12, and being 16 or more sets bit 7, so 0x10 becomes 0x9C. A
// background keeps three bits, which turns 8 into 0 and 15 into 7.
TEST(ScreenTest, ColoursChangeOnlyTheirOwnBits) {
  const struct {
    const char* name;
    std::uint8_t before;
    bool text;  // SetTextColour, else SetBackground
    int colour;
    std::uint8_t after;
  } kCases[] = {
      {"text keeps background", 0x47, true, 14, 0x4E},
      {"140 is light red blinking", 0x10, true, 140, 0x9C},
      {"143 is white blinking", 0x00, true, 143, 0x8F},
      {"16 is black blinking", 0x07, true, 16, 0x80},
      {"a colour below 16 stops blinking", 0x9C, true, 12, 0x1C},
      {"background keeps text and blink", 0x8C, false, 1, 0x9C},
      {"background 8 is black", 0x7F, false, 8, 0x0F},
      {"background 15 is light grey", 0x0F, false, 15, 0x7F},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.SetAttr(c.before);
    if (c.text) {
      s.SetTextColour(c.colour);
    } else {
      s.SetBackground(c.colour);
    }
    EXPECT_EQ(s.Attr(), c.after);
  }
}

TEST(ScreenTest, CursorShapeHidesOrShows) {
  const struct {
    int start, end;
    bool visible;
  } kCases[] = {
      {6, 7, true},    {0, 7, true},   {13, 14, true},     {7, 7, true},
      {0, 0, true},    {22, 0, false}, {0x20, 7, false},   {0x26, 7, false},
      {16, 31, false}, {8, 7, false},  {0x46, 0x47, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.start << "," << c.end);
    Screen s;
    // Hides the cursor first, as a new Screen shows it: a visible result then has to come from the
    // shape under test.
    s.SetCursorShape(22, 0);
    s.SetCursorShape(c.start, c.end);
    EXPECT_EQ(s.CursorVisible(), c.visible);
  }
}

}  // namespace
}  // namespace platform
