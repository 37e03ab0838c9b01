/*
 * Checks that a FrameReplay ends up showing what a Screen holds. A test changes the Screen, the
 * Renderer turns it into terminal bytes, and Feed plays them into cells that ExpectShows compares
 * with the grid, cursor included. The last test feeds hand-written escape sequences instead, with
 * no Screen or Renderer. Changes gather in the replay until TakeChanges hands them over, so where
 * a test calls it decides which frames its bounds cover.
 */
#include "platform/terminal/replay.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/cp437.h"
#include "platform/terminal/render.h"

namespace platform {
namespace {

// Every cell of the replay shows the grid's cell: its code's glyph in its
// attribute.
void ExpectShows(const FrameReplay& replay, const Screen& screen) {
  for (int y = 1; y <= kScreenRows; ++y) {
    for (int x = 1; x <= kScreenColumns; ++x) {
      const Cell& cell = screen.At(x, y);
      const char32_t glyph = cell.ch == 0 ? U' ' : Cp437CodePoint(cell.ch);
      ASSERT_EQ(replay.At(x, y),
                (FrameReplay::Cell{static_cast<char16_t>(glyph), cell.attr}))
          << "column " << x << " row " << y;
    }
  }
  EXPECT_EQ(replay.CursorColumn(), screen.ScreenCursorColumn());
  EXPECT_EQ(replay.CursorRow(), screen.ScreenCursorRow());
  EXPECT_EQ(replay.CursorVisible(), screen.CursorVisible());
}

TEST(FrameReplay, ShowsEveryCodeInEveryAttributeAsTheGridHasIt) {
  Screen screen;
  for (int y = 1; y <= kScreenRows; ++y) {
    for (int x = 1; x <= kScreenColumns; ++x) {
      const int i = (y - 1) * kScreenColumns + (x - 1);
      // 7 is odd, so 256 cells in a row hold each code once. At also lets codes 7, 8, 10 and 13
      // into the grid as characters, where Write would act on them.
      screen.At(x, y) = {static_cast<std::uint8_t>(i * 7),
                         static_cast<std::uint8_t>(i * 13 + y)};
    }
  }
  screen.MoveCursor(17, 9);
  screen.SetCursorShape(0x20, 0);
  Renderer renderer;
  FrameReplay replay;
  replay.Feed(renderer.EnterSequence());
  replay.Feed(renderer.Frame(screen));
  ExpectShows(replay, screen);
  const FrameReplay::Changes first = replay.TakeChanges();
  EXPECT_TRUE(first.cleared);
  EXPECT_EQ(first.left, 1);
  EXPECT_EQ(first.bottom, kScreenRows);
}

TEST(FrameReplay, ChangesCoverOnlyTheCellsAFrameSent) {
  Screen screen;
  Renderer renderer;
  FrameReplay replay;
  replay.Feed(renderer.Frame(screen));
  // Drops the first frame's changes, so that the bounds below come from the second frame alone.
  replay.TakeChanges();
  // Split at every byte, as a frame may reach the console in pieces.
  screen.MoveCursor(30, 4);
  screen.SetTextColour(14 + 16);
  screen.SetBackground(1);
  screen.Write("\x01\xb3\xdb");
  screen.MoveCursor(5, 20);
  screen.Write("x");
  screen.Write("\x07");
  for (const char byte : renderer.Frame(screen)) {
    replay.Feed(std::string(1, byte));
  }
  ExpectShows(replay, screen);
  const FrameReplay::Changes changes = replay.TakeChanges();
  EXPECT_FALSE(changes.cleared);
  // One rectangle spans both writes: columns 30 to 32 of row 4 and column 5 of row 20 give 5, 4,
  // 32, 20.
  EXPECT_EQ((std::vector<int>{changes.left, changes.top, changes.right,
                              changes.bottom}),
            (std::vector<int>{5, 4, 32, 20}));
  EXPECT_EQ(replay.At(30, 4).attr, 0x80 | 0x10 | 14);
  EXPECT_EQ(replay.TakeBells(), 1);
  EXPECT_FALSE(replay.TakeChanges().any);
}

TEST(FrameReplay, ColoursAndClearsOfOtherForms) {
  // ANSI counts red as 1 and blue as 4, the PC the other way round: 31 becomes 4, and bold adds 8
  // for 0x0C.
  const struct {
    const char* bytes;
    std::uint8_t attr;
  } kCases[] = {
      {"\x1b[mA", 0x07},
      {"\x1b[1;31mA", 0x0C},
      {"\x1b[0;5;94;46mA", 0xB9},
      {"\x1b[35;42m\x1b[39mA", 0x27},
      {"\x1b[5;44m\x1b[25;49mA", 0x07},
      {"\x1b[31m\x1b[2JA", 0x04},
  };
  for (const auto& c : kCases) {
    FrameReplay replay;
    replay.Feed(c.bytes);
    EXPECT_EQ(replay.At(1, 1), (FrameReplay::Cell{u'A', c.attr})) << c.bytes;
  }
  FrameReplay replay;
  replay.Feed("\x1b[3;1Habcdef\x1b[3;3H\x1b[42m\x1b[K");
  EXPECT_EQ(replay.At(2, 3), (FrameReplay::Cell{u'b', 0x07}));
  EXPECT_EQ(replay.At(3, 3), (FrameReplay::Cell{u' ', 0x27}));
  EXPECT_EQ(replay.At(80, 3), (FrameReplay::Cell{u' ', 0x27}));
}

}  // namespace
}  // namespace platform
