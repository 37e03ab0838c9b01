/*
 * Drives a Screen and a Transcript together and compares the exact text that comes out. Writes,
 * clears and line ends go through the transcript, and the screen's hook tells it of scrolls, so
 * text about to vanish is recorded before the grid loses it. Taking a snapshot then adds the rows
 * changed since the last one and empties the buffer, so an expected string holds only what is new.
 * Both objects carry state between calls, so each test or table case starts with a fresh pair.
 */
#include "platform/terminal/transcript.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// A screen whose operations go through a transcript, as the console's do
// when output is no terminal.
struct Transcribed {
  Screen screen;
  Transcript transcript;
  Transcribed() {
    // The hook keeps the address of this object's transcript, so a Transcribed must stay where it
    // was built.
    screen.SetScrollHook(
        [](void* t, const Screen& s) {
          static_cast<Transcript*>(t)->BeforeScroll(s);
        },
        &transcript);
  }
  void At(int x, int y, std::string_view text) {
    screen.MoveCursor(x, y);
    // Marks the text that follows as placed, not running on from the last write. Line leaves this
    // out, so its text continues at the cursor.
    transcript.CursorPlaced();
    transcript.Write(screen, text);
  }
  void Line(std::string_view text) {
    transcript.Write(screen, text);
    transcript.LineEnd(screen);
  }
  // Text gathers in the transcript until it is cleared here. With at_end, a line still open at the
  // cursor gets its line end as well.
  std::string Take(bool at_end = false) {
    transcript.Snapshot(screen, at_end);
    std::string text = transcript.Text();
    transcript.Text().clear();
    return text;
  }
};

TEST(TranscriptTest, AKeyWaitWritesTheRowsChangedSinceTheLast) {
  Transcribed t;
  t.At(3, 2, "title   ");
  t.At(4, 4, "first");
  t.At(4, 5, "second");
  // Moves the cursor off row 5, which would otherwise stay open and come out without its line end.
  t.At(1, 25, "");
  // Leading blank rows left out, blank rows between kept, trailing blanks cut.
  EXPECT_EQ(t.Take(), "  title\n\n   first\n   second\n");
  EXPECT_EQ(t.Take(), "");
  t.At(4, 5, "SECOND");
  t.At(1, 25, "");
  EXPECT_EQ(t.Take(), "   SECOND\n");
  EXPECT_EQ(t.Take(true), "");
}

TEST(TranscriptTest, TextAboutToBeLostIsWrittenFirst) {
  const struct {
    const char* what;
    void (*run)(Transcribed&);
    const char* text;
  } kCases[] = {
      {"a count written over one place: one line per count",
       [](Transcribed& t) {
         for (const char* n : {"8", "9", "10"})
           t.At(2, 2, std::string("No : ") + n);
       },
       " No : 8\n No : 9\n No : 10\n"},
      {"a new text over an old count: the row before the update, not half of "
       "it",
       [](Transcribed& t) {
         // The 11 characters of "Changing : " cover "Reading : 3" and leave "2769"; the "0" then
         // lands on the 2. The row between the two writes, "Changing : 2769", must not come out.
         t.At(1, 1, "Reading : 32769");
         t.At(1, 1, "Changing : ");
         t.transcript.Write(t.screen, "0");
       },
       "Reading : 32769\nChanging : 0769\n"},
      {"the same text written again is no loss",
       [](Transcribed& t) {
         t.At(1, 1, "same");
         t.At(1, 1, "same");
       },
       "same\n"},
      {"a clear of the window",
       [](Transcribed& t) {
         t.At(1, 1, "one");
         t.At(1, 2, "two");
         t.transcript.ClearWindow(t.screen);
         t.At(1, 1, "three");
       },
       "one\ntwo\nthree\n"},
      {"a clear to the end of the row",
       [](Transcribed& t) {
         t.At(1, 3, "abc");
         // Back on column 2, the clear takes "bc" and leaves "a", so the row comes out whole first
         // and as its remainder at the end.
         t.At(2, 3, "");
         t.transcript.ClearToEndOfRow(t.screen);
       },
       "abc\na\n"},
      {"lines scrolled out of a window inside a frame, edges included",
       [](Transcribed& t) {
         t.At(1, 1, "|      |");
         t.At(1, 2, "|      |");
         t.At(1, 3, "|      |");
         // Columns 2 to 7 scroll while the edges in columns 1 and 8 stand still. The line ends
         // after r3, r4 and r5 each push out one row; r4, r5 and a blank framed row remain for the
         // final snapshot.
         t.screen.SetWindow(2, 1, 7, 3);
         for (const char* s : {"r1", "r2", "r3", "r4", "r5"}) t.Line(s);
       },
       "|r1    |\n|r2    |\n|r3    |\n|r4    |\n|r5    |\n|      |\n"},
      {"a text that runs on over other text: what it replaces, then one line",
       [](Transcribed& t) {
         t.At(1, 1, "|");
         t.At(1, 2, "|");
         // 80 characters fill row 1 and 20 go on into row 2, so both bars are lost, yet the wrap
         // adds no line end.
         t.At(1, 1, std::string(100, 'x'));
       },
       "|\n|\n"
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "x"
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"},
      {"a character put in the last column, then one put at the start of the "
       "next row",
       [](Transcribed& t) {
         t.At(80, 1, "|");
         t.At(1, 2, "|");
       },
       "                                                                       "
       "        |\n|\n"},
      {"a row written over comes after the rows above it shown for the "
       "first time",
       [](Transcribed& t) {
         t.At(1, 1, "+--+");
         t.At(1, 2, "|ab|");
         // Losing "ab" forces row 2 out early; row 1, not yet written, has to go ahead of it to
         // keep the order of the screen.
         t.At(2, 2, "XY");
       },
       "+--+\n|ab|\n|XY|\n"},
      {"a row cleared away in parts loses nothing written already",
       [](Transcribed& t) {
         t.At(1, 1, "+----+");
         t.Take();
         t.screen.SetWindow(1, 1, 4, 1);
         t.transcript.ClearWindow(t.screen);
         t.screen.SetWindow(1, 1, 80, 1);
         t.transcript.ClearWindow(t.screen);
         t.At(1, 1, "new");
       },
       "\nnew\n"},  // the line end of "+----+", left open at the key wait
      {"two rows changed in turns: each row's lost text once, in order",
       [](Transcribed& t) {
         t.At(1, 1, "one");
         t.At(1, 2, "two");
         t.Take();
         t.At(1, 1, "ONE and more");
         t.At(1, 2, "TWO and more");
         // "one" and "two" were taken already, so overwriting them added nothing. These marks
         // replace text not yet written, which is why both longer rows come out before their "!"
         // forms.
         t.At(1, 1, "!");
         t.At(1, 2, "!");
       },
       "\nONE and more\nTWO and more\n!NE and more\n!WO and more\n"},
      {"a row drawn again as it was, then cleared, comes once",
       [](Transcribed& t) {
         t.At(1, 1, "head");
         t.At(1, 1, "BANNER");
         t.transcript.ClearWindow(t.screen);
         t.At(1, 1, "head");
         t.transcript.ClearWindow(t.screen);
       },
       "head\nBANNER\n"},
      {"a text that runs on past the last column is one line",
       [](Transcribed& t) {
         t.Line(std::string(100, 'x'));
         t.Line("next");
       },
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "x"
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxx\nnext\n"},
  };
  for (const auto& c : kCases) {
    Transcribed t;
    c.run(t);
    EXPECT_EQ(t.Take(true), c.text) << c.what;
  }
}

TEST(TranscriptTest, ProgressLinesScrollingAwayRunOnAndAreNeverRepeated) {
  // Progress lines of 100 characters over a screen of 25 rows: each wraps
  // into the next row and, later, both rows scroll away.
  Transcribed t;
  std::string expected;
  for (int n = 0; n < 40; ++n) {
    std::string line = "record " + std::to_string(n) + " ";
    // Pads to exactly 100 characters whatever the digits of n: "record 7 " gets 91 dashes, "record
    // 12 " gets 90. Forty such lines need 80 rows, far more than the screen has.
    line += std::string(100 - line.size(), '-');
    t.Line(line);
    expected += line + "\n";
  }
  EXPECT_EQ(t.Take(true), expected);
}

TEST(TranscriptTest, TheCursorRowStaysOpenForWhatIsAddedToIt) {
  Transcribed t;
  t.At(1, 1, "Change the Name font ? ");
  // The cursor is still on the row, so no line end is written and the blank after "?" is held
  // back. It comes out ahead of the "y" in the next text.
  EXPECT_EQ(t.Take(), "Change the Name font ?");
  t.transcript.Write(t.screen, "y");
  t.transcript.LineEnd(t.screen);
  t.transcript.Write(t.screen, "next");
  EXPECT_EQ(t.Take(true), " y\nnext\n");
}

TEST(TranscriptTest, GlyphsAreInTheCharsetAndControlsAreGlyphs) {
  Transcribed t;
  t.transcript.SetCharset(*CharsetByName("ISO-8859-1"));
  t.transcript.SetLineEnd("\r\n");
  // The frame bytes become plain "+" and "-", and 0x82, e acute in code page 437, becomes 0xE9.
  // 0x1B and 0x01 count as glyphs the charset lacks, so each gives "?" and neither acts as a
  // control.
  t.At(1, 1, "\xC9\xCD\x82\x1B\x01");
  EXPECT_EQ(t.Take(true), "+-\xE9??\r\n");
}

}  // namespace
}  // namespace platform
