/*
 * Checks how console key events and terminal bytes become key codes, and which value is accepted
 * as the descriptor for key wait notices. The first test turns tables of key events into bytes,
 * decodes them and compares the codes with fixed numbers. The second sends the same keys down two
 * routes, console events and xterm sequences, and asks only that the codes agree. The last works
 * on real handles: a pipe must be taken and afterwards must not block its writer, while a device
 * handle and malformed numbers are refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/keywait.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/win32console.h"

namespace platform {
namespace {

// Builds a key-down event; a test that needs a release clears bKeyDown itself. `repeat` is the
// count that one event carries for a held key: 3 with 'z' must come out as three codes.
KEY_EVENT_RECORD Key(WORD virtual_key, WORD scan, wchar_t character,
                     DWORD state = 0, WORD repeat = 1) {
  KEY_EVENT_RECORD key = {};
  key.bKeyDown = TRUE;
  key.wRepeatCount = repeat;
  key.wVirtualKeyCode = virtual_key;
  key.wVirtualScanCode = scan;
  // The field holds one UTF-16 unit, so a character beyond 16 bits takes two events: U+1F600 is
  // D83D, then DE00.
  key.uChar.UnicodeChar = character;
  key.dwControlKeyState = state;
  return key;
}

// The PC codes the console's key read gives for key events.
std::vector<int> Codes(const std::vector<KEY_EVENT_RECORD>& keys) {
  std::string bytes;
  // The bytes of all events are joined before any decoding, so a case of several events is read as
  // one input. The two halves of a surrogate pair can then give a single '?'.
  for (const KEY_EVENT_RECORD& key : keys) AppendKeyBytes(key, bytes);
  KeyDecoder decoder;
  // Set before the first Feed. The decoder that reads xterm's bytes in the next test goes without
  // this call, and its codes must still match.
  decoder.TakePcCodes();
  decoder.Feed(bytes, 0);
  decoder.Flush();
  std::vector<int> codes;
  while (decoder.HasKey()) codes.push_back(decoder.NextKey().code);
  return codes;
}

// Ctrl and Alt are the left-hand flags. Windows reports AltGr as right Alt with left Ctrl, so that
// pair on Q must give its character '@', while left Alt with Ctrl on A counts as Alt+A.
// ENHANCED_KEY tells keys apart that share a scan code: Alt+Enter gives 0, 28, but with the flag
// 0, 166.
constexpr DWORD kShift = SHIFT_PRESSED, kCtrl = LEFT_CTRL_PRESSED,
                kAlt = LEFT_ALT_PRESSED, kGrey = ENHANCED_KEY;

TEST(ConsoleKeys, EventsGiveThePcCodes) {
  // A character composed with Alt and keypad digits arrives on the release of Alt, not on the
  // digits, which carry none. Digits 1, 3, 0 make 130, which is 0x82, the expected code. The
  // release of 'A' below also carries a character but must give nothing.
  KEY_EVENT_RECORD alt_up = Key(VK_MENU, 0x38, L'\u00e9');
  alt_up.bKeyDown = FALSE;
  KEY_EVENT_RECORD released = Key('A', 0x1E, L'a');
  released.bKeyDown = FALSE;
  const struct {
    const char* what;
    std::vector<KEY_EVENT_RECORD> keys;
    // One entry for each NextKey call. Ctrl+C is the single code 3, while Ctrl+2 is two entries, 0
    // and then 3. An empty list means that the events must give no key at all.
    std::vector<int> codes;
  } kCases[] = {
      // Characters.
      {"a", {Key('A', 0x1E, L'a')}, {'a'}},
      {"e acute", {Key(0, 0, L'\u00e9')}, {0x82}},
      {"not in the code page", {Key(0, 0, L'\u20ac')}, {'?'}},
      {"a control's glyph", {Key(0, 0, L'\u263a')}, {'?'}},
      {"beyond 16 bits: one key",
       {Key(0, 0, L'\xd83d'), Key(0, 0, L'\xde00')},
       {'?'}},
      {"three repeats", {Key('Z', 0x2C, L'z', 0, 3)}, {'z', 'z', 'z'}},
      {"AltGr+Q", {Key('Q', 0x10, L'@', RIGHT_ALT_PRESSED | kCtrl)}, {'@'}},
      {"Alt+e acute", {Key(0, 0, L'\u00e9', kAlt)}, {0x82}},
      {"Alt+Space", {Key(VK_SPACE, 0x39, L' ', kAlt)}, {' '}},
      {"keypad 7 with Num Lock", {Key(VK_NUMPAD7, 0x47, L'7')}, {'7'}},
      {"Alt+keypad 1, 3, 0, let go",
       {Key(VK_NUMPAD1, 0x4F, 0, kAlt), Key(VK_NUMPAD3, 0x51, 0, kAlt),
        Key(VK_NUMPAD0, 0x52, 0, kAlt), alt_up},
       {0x82}},
      {"Alt+keypad End, without Num Lock", {Key(VK_END, 0x4F, 0, kAlt)}, {}},
      {"a key let go", {released}, {}},
      {"Shift alone", {Key(VK_SHIFT, 0x2A, 0, kShift)}, {}},
      // Controls.
      {"Enter", {Key(VK_RETURN, 0x1C, L'\r')}, {13}},
      {"keypad Enter", {Key(VK_RETURN, 0x1C, L'\r', kGrey)}, {13}},
      {"Ctrl+Enter", {Key(VK_RETURN, 0x1C, L'\n', kCtrl)}, {10}},
      {"Esc without its character", {Key(VK_ESCAPE, 0x01, 0)}, {27}},
      {"Backspace", {Key(VK_BACK, 0x0E, 0x08)}, {8}},
      {"Ctrl+Backspace", {Key(VK_BACK, 0x0E, 0x7F, kCtrl)}, {127}},
      {"Tab", {Key(VK_TAB, 0x0F, L'\t')}, {9}},
      {"Ctrl+C as a key", {Key('C', 0x2E, 0x03, kCtrl)}, {3}},
      {"Ctrl+6", {Key('6', 0x07, 0x1E, kCtrl)}, {30}},
      {"Ctrl+2", {Key('2', 0x03, 0, kCtrl)}, {0, 3}},
      // Keys without a character.
      {"Up", {Key(VK_UP, 0x48, 0, kGrey)}, {0, 72}},
      {"Shift+Up", {Key(VK_UP, 0x48, 0, kGrey | kShift)}, {0, 72}},
      {"Ctrl+Up", {Key(VK_UP, 0x48, 0, kGrey | kCtrl)}, {0, 141}},
      {"Alt+Up", {Key(VK_UP, 0x48, 0, kGrey | kAlt)}, {0, 152}},
      {"Ctrl+Left", {Key(VK_LEFT, 0x4B, 0, kGrey | kCtrl)}, {0, 115}},
      {"Ctrl+Home", {Key(VK_HOME, 0x47, 0, kGrey | kCtrl)}, {0, 119}},
      {"Ctrl+End", {Key(VK_END, 0x4F, 0, kGrey | kCtrl)}, {0, 117}},
      {"Ctrl+PgUp", {Key(VK_PRIOR, 0x49, 0, kGrey | kCtrl)}, {0, 132}},
      {"keypad PgDn", {Key(VK_NEXT, 0x51, 0)}, {0, 81}},
      {"Ctrl+Ins", {Key(VK_INSERT, 0x52, 0, kGrey | kCtrl)}, {0, 146}},
      {"Del with a character", {Key(VK_DELETE, 0x53, 0x7F, kGrey)}, {0, 83}},
      {"Alt+Del", {Key(VK_DELETE, 0x53, 0, kGrey | kAlt)}, {0, 163}},
      {"keypad 5", {Key(VK_CLEAR, 0x4C, 0)}, {0, 76}},
      {"Ctrl+keypad 5", {Key(VK_CLEAR, 0x4C, 0, kCtrl)}, {0, 143}},
      {"Home without its scan code", {Key(VK_HOME, 0, 0)}, {0, 71}},
      {"Home by its scan code alone", {Key(0, 0x47, 0)}, {0, 71}},
      {"F1", {Key(VK_F1, 0x3B, 0)}, {0, 59}},
      {"Shift+F1", {Key(VK_F1, 0x3B, 0, kShift)}, {0, 84}},
      {"Ctrl+F10", {Key(VK_F10, 0x44, 0, kCtrl)}, {0, 103}},
      {"Alt+F4", {Key(VK_F4, 0x3E, 0, kAlt)}, {0, 107}},
      {"Ctrl+Shift+F1 is Ctrl+F1",
       {Key(VK_F1, 0x3B, 0, kCtrl | kShift)},
       {0, 94}},
      {"F12", {Key(VK_F12, 0x58, 0)}, {0, 134}},
      {"Shift+F11", {Key(VK_F11, 0x57, 0, kShift)}, {0, 135}},
      {"Ctrl+F11", {Key(VK_F11, 0x57, 0, kCtrl)}, {0, 137}},
      {"Alt+F12", {Key(VK_F12, 0x58, 0, kAlt)}, {0, 140}},
      {"Shift+Tab", {Key(VK_TAB, 0x0F, L'\t', kShift)}, {0, 15}},
      {"Ctrl+Tab", {Key(VK_TAB, 0x0F, 0, kCtrl)}, {0, 148}},
      {"Alt+Tab", {Key(VK_TAB, 0x0F, L'\t', kAlt)}, {0, 165}},
      {"Alt+Esc", {Key(VK_ESCAPE, 0x01, 0x1B, kAlt)}, {0, 1}},
      {"Alt+Backspace", {Key(VK_BACK, 0x0E, 0x08, kAlt)}, {0, 14}},
      {"Alt+Enter", {Key(VK_RETURN, 0x1C, L'\r', kAlt)}, {0, 28}},
      {"Alt+keypad Enter",
       {Key(VK_RETURN, 0x1C, L'\r', kAlt | kGrey)},
       {0, 166}},
      {"keypad *", {Key(VK_MULTIPLY, 0x37, L'*')}, {'*'}},
      {"Ctrl+keypad *", {Key(VK_MULTIPLY, 0x37, 0, kCtrl)}, {0, 150}},
      {"Alt+keypad -", {Key(VK_SUBTRACT, 0x4A, L'-', kAlt)}, {0, 74}},
      {"Alt+keypad /", {Key(VK_DIVIDE, 0x35, L'/', kAlt | kGrey)}, {0, 164}},
      // Alt with a key: the codes of the key, by its character or else by
      // its scan code.
      {"Alt+X", {Key('X', 0x2D, L'x', kAlt)}, {0, 45}},
      {"Alt+Y without its character", {Key('Y', 0x15, 0, kAlt)}, {0, 21}},
      {"Ctrl+Alt+A is Alt+A", {Key('A', 0x1E, 0, kAlt | kCtrl)}, {0, 30}},
      {"Ctrl+Alt+A with its control",
       {Key('A', 0x1E, 0x01, kAlt | kCtrl)},
       {0, 30}},
      {"Alt+1", {Key('1', 0x02, L'1', kAlt)}, {0, 120}},
      {"Alt+0 without its character", {Key('0', 0x0B, 0, kAlt)}, {0, 129}},
      {"Alt+=", {Key(VK_OEM_PLUS, 0x0D, L'=', kAlt)}, {0, 131}},
      {"Alt+/", {Key(VK_OEM_2, 0x35, L'/', kAlt)}, {0, 53}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Codes(c.keys), c.codes) << c.what;
  }
}

TEST(ConsoleKeys, TheSameKeyGivesTheSameCodesAsATerminalSends) {
  // The key, as the console gives it and as xterm sends it.
  const struct {
    KEY_EVENT_RECORD key;
    // The number after the semicolon is 1 plus the modifiers, with Shift 1, Alt 2 and Ctrl 4:
    // Shift+F5 has 2, Alt+F3 has 3 and Ctrl+F12 has 5.
    const char* bytes;
  } kCases[] = {
      {Key(VK_F5, 0x3F, 0, kShift), "\x1b[15;2~"},
      {Key(VK_F12, 0x58, 0, kCtrl), "\x1b[24;5~"},
      {Key(VK_F3, 0x3D, 0, kAlt), "\x1b[1;3R"},
      {Key(VK_DOWN, 0x50, 0, kGrey | kCtrl), "\x1b[1;5B"},
      {Key(VK_NEXT, 0x51, 0, kGrey | kAlt), "\x1b[6;3~"},
      {Key('M', 0x32, L'm', kAlt), "\x1bm"},
      {Key(0, 0, L'\u00fc'), "\xc3\xbc"},
      {Key(VK_TAB, 0x0F, L'\t', kShift), "\x1b[Z"},
  };
  for (const auto& c : kCases) {
    KeyDecoder terminal;
    terminal.Feed(c.bytes, 0);
    terminal.Flush();
    std::vector<int> codes;
    while (terminal.HasKey()) codes.push_back(terminal.NextKey().code);
    // Adding 1 skips the escape byte at the start of a sequence, so a failure message prints
    // "[15;2~" as text and the terminal showing it does not act on it.
    EXPECT_EQ(Codes({c.key}), codes) << c.bytes + 1;
  }
}

TEST(KeyWaitNotices, GoOnlyToThePipeTheVariableNames) {
  // Nothing reads from the pipe, so it fills up; the read end stays open until the end because a
  // write to a pipe without a reader fails instead.
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 4096));
  // Windows handles have only 32 significant bits, so the narrowing to int keeps the value.
  const auto number = static_cast<int>(reinterpret_cast<intptr_t>(write_end));
  // Must come before the large write below: this call is what stops the pipe from waiting. Without
  // it, 1048576 bytes into a 4096-byte pipe that nobody reads would block the test forever.
  EXPECT_EQ(KeyWaitNoticeDescriptor(std::to_string(number).c_str()), number);
  // The pipe no longer waits: what a full pipe cannot take is dropped.
  const std::string full(1 << 20, 'x');
  DWORD written = 0;
  ::WriteFile(write_end, full.data(), static_cast<DWORD>(full.size()), &written,
              nullptr);
  EXPECT_LT(written, full.size());
  // An open, writable handle whose number is well formed, so it can be refused only for not being
  // a pipe.
  const HANDLE device = ::CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  const auto not_a_pipe = std::to_string(reinterpret_cast<intptr_t>(device));
  // "12z" begins with digits but must be refused whole, not read as 12.
  for (const char* value : {"", "x", "-1", "0", "12z", not_a_pipe.c_str()}) {
    EXPECT_EQ(KeyWaitNoticeDescriptor(value), -1) << value;
  }
  ::CloseHandle(device);
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);
}

}  // namespace
}  // namespace platform
