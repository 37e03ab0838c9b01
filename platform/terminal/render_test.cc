#include "platform/terminal/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/cp437.h"

namespace platform {
namespace {

// A terminal that understands only what the renderer may send: cursor
// moves, SGR resets with blink and the 8+8 colours, ESC[2J, ESC[?25h/l, the
// bell and UTF-8 glyphs. Anything else, a raw control byte among them, is
// recorded as an error. Autowrap is off, and where the cursor rests after a
// glyph in the last column is taken as unknown, so a glyph written there
// without a move first is an error too.
class FakeTerminal {
 public:
  struct Cell {
    char32_t code_point = U' ';
    int attr = -1;  // -1: the terminal's default colours
  };

  FakeTerminal(int width, int height)
      : width_(width),
        height_(height),
        cells_(static_cast<std::size_t>(width) *
               static_cast<std::size_t>(height)) {}

  void Feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        i = Escape(bytes, i);
      } else if (b == 0x07) {
        ++bells_;
        ++i;
      } else {
        i = Glyph(bytes, i);
      }
    }
  }

  // Empty when the terminal shows the band of the screen that starts at
  // screen row `top`, with its cursor; else the first difference.
  std::string Differences(const Screen& screen, int top = 1) const {
    for (int y = 1; y <= height_; ++y) {
      for (int x = 1; x <= width_; ++x) {
        const platform::Cell& want = screen.At(x, top + y - 1);
        const Cell& got = cells_[(y - 1) * width_ + (x - 1)];
        const std::string_view glyph = Cp437Glyph(want.ch);
        if (got.code_point != Decode(glyph) || got.attr != want.attr) {
          return "cell " + std::to_string(x) + "," + std::to_string(y);
        }
      }
    }
    // A cursor right of a narrow terminal is shown in its last column.
    const int column = std::min(screen.ScreenCursorColumn(), width_);
    if (!cursor_known_ || x_ != column ||
        y_ != screen.ScreenCursorRow() - top + 1) {
      return "cursor";
    }
    if (visible_ != (screen.CursorVisible() ? 1 : 0)) return "visibility";
    return "";
  }

  const std::vector<std::string>& errors() const { return errors_; }
  int bells() const { return bells_; }
  int clears() const { return clears_; }

 private:
  static char32_t Decode(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    if (lead < 0x80) return lead;
    const int size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t cp = lead & (0x7F >> size);
    for (int k = 1; k < size; ++k) cp = (cp << 6) | (s[k] & 0x3F);
    return cp;
  }

  std::size_t Glyph(std::string_view bytes, std::size_t i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t size = 1;
    if (lead >= 0xC2 && lead <= 0xDF) size = 2;
    if (lead >= 0xE0 && lead <= 0xEF) size = 3;
    if (lead >= 0xF0 && lead <= 0xF4) size = 4;
    if ((lead >= 0x80 && size == 1) || i + size > bytes.size()) {
      errors_.push_back("bad UTF-8 at " + std::to_string(i));
      return i + 1;
    }
    for (std::size_t k = 1; k < size; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
        errors_.push_back("bad UTF-8 at " + std::to_string(i));
        return i + 1;
      }
    }
    const char32_t cp = Decode(bytes.substr(i, size));
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      errors_.push_back("control " + std::to_string(cp) + " at " +
                        std::to_string(i));
    } else if (!cursor_known_) {
      errors_.push_back("glyph at an unknown place, at " + std::to_string(i));
    } else if (x_ > width_ || y_ > height_) {
      errors_.push_back("glyph off the terminal at " + std::to_string(i));
    } else {
      cells_[(y_ - 1) * width_ + (x_ - 1)] = Cell{cp, Attr()};
      if (x_ == width_) {
        cursor_known_ = false;
      } else {
        ++x_;
      }
    }
    return i + size;
  }

  std::size_t Escape(std::string_view bytes, std::size_t i) {
    const std::size_t start = i;
    if (++i >= bytes.size() || bytes[i] != '[') {
      errors_.push_back("bare ESC at " + std::to_string(start));
      return start + 1;
    }
    ++i;
    const bool private_mode = i < bytes.size() && bytes[i] == '?';
    if (private_mode) ++i;
    std::vector<int> params;
    std::string digits;
    while (i < bytes.size() && (std::isdigit(bytes[i]) || bytes[i] == ';')) {
      if (bytes[i] == ';') {
        params.push_back(digits.empty() ? 0 : std::stoi(digits));
        digits.clear();
      } else {
        digits += bytes[i];
      }
      ++i;
    }
    if (!digits.empty() || !params.empty()) {
      params.push_back(digits.empty() ? 0 : std::stoi(digits));
    }
    if (i >= bytes.size()) {
      errors_.push_back("cut sequence at " + std::to_string(start));
      return i;
    }
    const char final = bytes[i++];
    if (!Apply(private_mode, params, final)) {
      errors_.push_back("unknown sequence " +
                        std::string(bytes.substr(start + 1, i - start - 1)));
    }
    return i;
  }

  bool Apply(bool private_mode, const std::vector<int>& params, char final) {
    if (private_mode) {
      if (params != std::vector<int>{25} || (final != 'h' && final != 'l')) {
        return false;
      }
      visible_ = final == 'h';
      return true;
    }
    switch (final) {
      case 'H':
        if (params.empty()) {
          x_ = 1, y_ = 1;
        } else if (params.size() == 2 && params[0] >= 1 &&
                   params[0] <= height_ && params[1] >= 1 &&
                   params[1] <= width_) {
          y_ = params[0], x_ = params[1];
        } else {
          return false;
        }
        cursor_known_ = true;
        return true;
      case 'J':
        if (params != std::vector<int>{2}) return false;
        cells_.assign(cells_.size(), Cell{U' ', Attr()});
        ++clears_;
        return true;
      case 'm': return Sgr(params.empty() ? std::vector<int>{0} : params);
      default: return false;
    }
  }

  bool Sgr(const std::vector<int>& params) {
    constexpr int kDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI -> DOS colour
    for (const int p : params) {
      if (p == 0) {
        fg_ = bg_ = -1, blink_ = false;
      } else if (p == 5) {
        blink_ = true;
      } else if (p >= 30 && p <= 37) {
        fg_ = kDos[p - 30];
      } else if (p >= 90 && p <= 97) {
        fg_ = 8 + kDos[p - 90];
      } else if (p >= 40 && p <= 47) {
        bg_ = kDos[p - 40];
      } else {
        return false;
      }
    }
    return true;
  }

  int Attr() const {
    if (fg_ < 0 || bg_ < 0) return -1;
    return (blink_ ? 0x80 : 0) | (bg_ << 4) | fg_;
  }

  int width_, height_;
  std::vector<Cell> cells_;
  int x_ = 1, y_ = 1;
  bool cursor_known_ = false;
  int fg_ = -1, bg_ = -1;
  bool blink_ = false;
  int visible_ = -1;
  int bells_ = 0, clears_ = 0;
  std::vector<std::string> errors_;
};

constexpr std::string_view kClear = "\x1b[0m\x1b[H\x1b[2J";

// A screen with text in several colours, a window and a cursor away from
// the corner.
Screen Busy() {
  Screen s;
  s.SetTextColour(14);
  s.SetBackground(1);
  s.Write("Namesmith \xC9\xCD\xCD\xBB caf\x82");
  s.SetWindow(20, 5, 60, 12);
  s.SetTextColour(140);
  s.SetBackground(0);
  s.ClearWindow();
  s.Write("blinking light red");
  s.LineEnd();
  s.SetTextColour(2);
  s.Write("green \xB3\xC4\xDA");
  return s;
}

TEST(RendererTest, FirstFrameClearsAndPaintsTheWholeScreen) {
  Screen s = Busy();
  Renderer r;
  FakeTerminal t(80, 25);
  const std::string frame = r.Frame(s);
  EXPECT_EQ(frame.substr(0, kClear.size()), kClear);
  t.Feed(frame);
  EXPECT_EQ(t.errors(), std::vector<std::string>{});
  EXPECT_EQ(t.Differences(s), "");
  EXPECT_NE(frame.find("\x1b[?25h"), std::string::npos);
}

TEST(RendererTest, NothingChangedSendsNothing) {
  Screen s = Busy();
  Renderer r;
  r.Frame(s);
  EXPECT_EQ(r.Frame(s), "");
  const int column = s.CursorColumn(), row = s.CursorRow();
  s.Write("");
  s.MoveCursor(5, 5);
  s.MoveCursor(column, row);  // back where it was
  EXPECT_EQ(r.Frame(s), "");
}

TEST(RendererTest, SmallChangesSendShortFrames) {
  Screen s;
  Renderer r;
  r.Frame(s);
  s.At(40, 10).ch = 'Z';
  EXPECT_EQ(r.Frame(s), "\x1b[10;40HZ\x1b[1;1H");

  // Cells written one after another need no move between them, and the
  // cursor ends where the last one left it.
  s.Write("ab");
  EXPECT_EQ(r.Frame(s), "ab");

  s.MoveCursor(10, 3);
  EXPECT_EQ(r.Frame(s), "\x1b[3;10H");

  s.At(5, 7).ch = 'x';
  s.At(6, 7).ch = 'y';
  s.At(8, 7).ch = 'z';
  EXPECT_EQ(r.Frame(s), "\x1b[7;5Hxy\x1b[7;8Hz\x1b[3;10H");

  s.SetCursorShape(22, 0);
  EXPECT_EQ(r.Frame(s), "\x1b[?25l");
  s.SetCursorShape(6, 7);
  EXPECT_EQ(r.Frame(s), "\x1b[?25h");
}

TEST(RendererTest, ASingleByteSetSendsOneByteACellAndOnlyWhatChanged) {
  Screen s;
  Renderer r;
  r.SetCharset(*CharsetByName("ISO-8859-1"));
  r.Frame(s);
  // An accented letter and a frame corner: the set's byte and a stand-in,
  // each one column, so the cell after them needs no move.
  s.Write("\x82\xC9z");
  EXPECT_EQ(r.Frame(s), "\xE9+z");
  EXPECT_EQ(r.Frame(s), "");
  // Another set repaints everything in it.
  r.SetCharset(*CharsetByName("KOI8-R"));
  const std::string frame = r.Frame(s);
  EXPECT_EQ(frame.substr(0, 11), "\x1b[0m\x1b[H\x1b[2J");
  EXPECT_NE(frame.find("?\xA5z"), std::string::npos);
}

TEST(RendererTest, ColoursAreSentOnlyWhenTheyChange) {
  const struct {
    std::uint8_t attr;
    const char* sgr;
  } kCases[] = {
      {0x8C, "\x1b[0;5;91;40m"},  // blinking light red on black
      {0x07, "\x1b[0;37;40m"},
      {0x1E, "\x1b[0;93;44m"},  // yellow on blue
      {0x36, "\x1b[0;33;46m"},  // brown on cyan
      {0x70, "\x1b[0;30;47m"},
      {0xCF, "\x1b[0;5;97;41m"},  // blinking white on red
      {0x58, "\x1b[0;90;45m"},    // dark grey on magenta
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(int{c.attr});
    Screen s;
    s.SetAttr(c.attr);
    s.MoveCursor(5, 5);
    Renderer r;
    FakeTerminal t(80, 25);
    t.Feed(r.Frame(s));
    s.Write("ab");
    const std::string frame = r.Frame(s);
    t.Feed(frame);
    // The terminal's cursor is at the cell already; the colours of the
    // first frame's last cell were 0x07.
    EXPECT_EQ(frame, c.attr == 0x07 ? "ab" : std::string(c.sgr) + "ab");
    EXPECT_EQ(t.errors(), std::vector<std::string>{});
    EXPECT_EQ(t.Differences(s), "");
  }
}

TEST(RendererTest, NoCellByteReachesTheTerminalAsAControl) {
  Screen s;
  Renderer r;
  FakeTerminal t(80, 25);
  t.Feed(r.Frame(s));
  std::string text = "\x1b[2J\x1b[?1049h\x1b]0;title\x07";
  for (int code = 0; code < 256; ++code) text += static_cast<char>(code);
  // Placed straight into cells, so that 7, 8, 10 and 13 are cells too.
  for (std::size_t i = 0; i < text.size(); ++i) {
    s.At(static_cast<int>(i % 80) + 1, static_cast<int>(i / 80) + 3).ch =
        static_cast<std::uint8_t>(text[i]);
  }
  s.MoveCursor(1, 20);
  s.Write(text);  // and through the write controls
  t.Feed(r.Frame(s));
  EXPECT_EQ(t.errors(), std::vector<std::string>{});
  EXPECT_EQ(t.Differences(s), "");
  EXPECT_EQ(t.bells(), 1);  // for the 7s that went through Write
  EXPECT_EQ(t.clears(), 1);
}

TEST(RendererTest, RingsOnceAFrameForTheBellsSinceTheLastFrame) {
  Screen s;
  Renderer r;
  FakeTerminal t(80, 25);
  t.Feed(r.Frame(s));
  // Lines full of bells that scroll away before the frame is made.
  const std::string bells(79, '\x07');
  for (int line = 0; line < 1000; ++line) {
    s.Write(bells);
    s.LineEnd();
  }
  t.Feed(r.Frame(s));
  EXPECT_EQ(t.bells(), 1);
  EXPECT_EQ(r.Frame(s), "");  // no bell is rung again
  s.Write("\x07");
  t.Feed(r.Frame(s));
  EXPECT_EQ(t.bells(), 2);
}

TEST(RendererTest, FollowsTheGridThroughScrollsAndWindows) {
  Screen s;
  Renderer r;
  FakeTerminal t(80, 25);
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    t.Feed(r.Frame(s));
    EXPECT_EQ(t.errors(), std::vector<std::string>{});
    EXPECT_EQ(t.Differences(s), "");
  };
  check("start");
  for (int line = 0; line < 30; ++line) {
    s.SetTextColour(line % 16);
    s.SetBackground(line % 8);
    s.Write("line " + std::string(1, static_cast<char>('A' + line)) +
            std::string(static_cast<std::size_t>(line * 3), '\xB1'));
    s.LineEnd();
  }
  check("whole screen scrolled");
  s.SetWindow(10, 10, 30, 14);
  s.SetAttr(0x4E);
  s.ClearWindow();
  for (int i = 0; i < 12; ++i) s.Write("window text \xDB ");
  check("window scrolled");
  s.SetWindow(1, 1, 80, 25);
  s.MoveCursor(80, 25);
  s.Write("\x01");  // the last cell: the screen scrolls at once
  check("last cell");
  s.SetCursorShape(0x20, 0);
  s.MoveCursor(80, 24);
  check("cursor in the last column, hidden");
  s.Write("\xAF\xAE");
  check("past the last column");
  EXPECT_EQ(t.clears(), 1);
}

TEST(RendererTest, SmallTerminalShowsABandHoldingTheCursor) {
  Screen s;
  for (int row = 1; row <= 25; ++row) {
    s.MoveCursor(1, row);
    s.Write("row " + std::to_string(row) + std::string(70, '.'));
  }
  s.MoveCursor(3, 25);
  Renderer r;
  r.SetTerminalSize(80, 24);
  FakeTerminal t(80, 24);
  t.Feed(r.Frame(s));
  EXPECT_EQ(t.errors(), std::vector<std::string>{});
  EXPECT_EQ(t.Differences(s, 2), "");  // rows 2 to 25

  s.MoveCursor(3, 2);
  const std::string inside = r.Frame(s);
  EXPECT_EQ(inside, "\x1b[1;3H");  // the band stays
  t.Feed(inside);
  EXPECT_EQ(t.Differences(s, 2), "");

  s.MoveCursor(3, 1);
  const std::string moved = r.Frame(s);
  EXPECT_EQ(moved.substr(0, kClear.size()), kClear);
  t.Feed(moved);
  EXPECT_EQ(t.errors(), std::vector<std::string>{});
  EXPECT_EQ(t.Differences(s, 1), "");

  // Narrower and lower: the first 40 columns of a band of 10 rows.
  r.SetTerminalSize(40, 10);
  s.MoveCursor(30, 15);
  FakeTerminal narrow(40, 10);
  narrow.Feed(r.Frame(s));
  EXPECT_EQ(narrow.errors(), std::vector<std::string>{});
  EXPECT_EQ(narrow.Differences(s, 6), "");
  s.MoveCursor(1, 16);
  s.Write(std::string(79, '*'));  // off the terminal's right edge
  const std::string clipped = r.Frame(s);
  narrow.Feed(clipped);
  EXPECT_EQ(narrow.errors(), std::vector<std::string>{});
  EXPECT_EQ(narrow.Differences(s, 7), "");
  EXPECT_EQ(std::count(clipped.begin(), clipped.end(), '*'), 40);
}

TEST(RendererTest, CursorBeyondANarrowTerminalStaysInItsLastColumn) {
  Screen s;
  s.MoveCursor(70, 3);
  Renderer r;
  r.SetTerminalSize(60, 25);
  const std::string frame = r.Frame(s);
  EXPECT_EQ(frame.substr(frame.size() - 13), "\x1b[3;60H\x1b[?25h");
}

TEST(RendererTest, SizeChangesAndInvalidateRepaintEverything) {
  Screen s = Busy();
  Renderer r;
  r.Frame(s);
  r.SetTerminalSize(80, 25);
  EXPECT_EQ(r.Frame(s), "");
  r.SetTerminalSize(0, 0);  // unknown: the full screen
  EXPECT_EQ(r.Frame(s), "");
  s.SetCursorShape(22, 0);
  r.Frame(s);

  const struct {
    const char* name;
    void (*change)(Renderer&);
  } kCases[] = {
      {"invalidate", [](Renderer& r) { r.Invalidate(); }},
      {"larger terminal", [](Renderer& r) { r.SetTerminalSize(132, 50); }},
      {"back to 80x25", [](Renderer& r) { r.SetTerminalSize(80, 25); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.change(r);
    const std::string frame = r.Frame(s);
    EXPECT_EQ(frame.substr(0, kClear.size()), kClear);
    EXPECT_NE(frame.find("\x1b[?25l"), std::string::npos);
    FakeTerminal t(80, 25);
    t.Feed(frame);
    EXPECT_EQ(t.errors(), std::vector<std::string>{});
    EXPECT_EQ(t.Differences(s), "");
    EXPECT_EQ(r.Frame(s), "");
  }
}

TEST(RendererTest, TakesAndHandsBackTheTerminalWithoutAnAlternateScreen) {
  // The screen is drawn on the terminal's own screen, so that it stays in
  // the scrollback once the program ends: no alternate screen either way.
  for (const std::string_view alternate : {"?47", "?1047", "?1049"}) {
    EXPECT_EQ(Renderer::EnterSequence().find(alternate), std::string::npos);
    EXPECT_EQ(Renderer::LeaveSequence().find(alternate), std::string::npos);
  }
  // What the screen turns off while it runs, the leave sequence turns on
  // again, and it ends with the default colours and a visible cursor.
  EXPECT_NE(Renderer::EnterSequence().find("\x1b[?7l"), std::string::npos);
  EXPECT_NE(Renderer::LeaveSequence().find("\x1b[?7h"), std::string::npos);
  EXPECT_NE(Renderer::LeaveSequence().find("\x1b[0m"), std::string::npos);
  EXPECT_NE(Renderer::LeaveSequence().find("\x1b[?25h"), std::string::npos);
}

}  // namespace
}  // namespace platform
