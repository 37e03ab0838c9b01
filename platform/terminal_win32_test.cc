/*
 * Checks two Windows parts of keyboard input: the translation of console key events into PC codes,
 * and the choice of the pipe that key wait notices go to. Key events are built by hand and sent
 * through AppendKeyBytes and a KeyDecoder, so the two are tested as a pair and the bytes between
 * them are never compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/keywait.h"
#include "platform/win32.h"

namespace platform {
namespace {

KEY_EVENT_RECORD Key(WORD virtual_key, WORD scan, wchar_t character,
                     DWORD state = 0, WORD repeat = 1) {
  KEY_EVENT_RECORD key = {};
  key.bKeyDown = TRUE;
  key.wRepeatCount = repeat;
  key.wVirtualKeyCode = virtual_key;
  key.wVirtualScanCode = scan;
  key.uChar.UnicodeChar = character;
  key.dwControlKeyState = state;
  return key;
}

// The PC codes the console's key read gives for a key event.
std::vector<int> Codes(const KEY_EVENT_RECORD& key) {
  std::string bytes;
  AppendKeyBytes(key, bytes);
  KeyDecoder decoder;
  decoder.Feed(bytes, 0);
  // Tells the decoder that no more bytes follow, before its keys are counted; a lone Esc could
  // otherwise be the start of a longer sequence.
  decoder.Flush();
  std::vector<int> codes;
  while (decoder.HasKey()) codes.push_back(decoder.NextKey().code);
  return codes;
}

TEST(ConsoleKeys, EventsGiveThePcCodes) {
  const struct {
    const char* what;
    KEY_EVENT_RECORD key;
    // A key without a character gives 0 and then a second code, often its scan code: Up, 0x48,
    // gives 72. F12 differs, with 134 for scan code 0x58, and Home is known by its virtual key
    // alone.
    std::vector<int> codes;
  } kCases[] = {
      {"a", Key('A', 0x1E, L'a'), {'a'}},
      {"e acute", Key(0, 0, L'\u00e9'), {0x82}},
      {"not in the code page", Key(0, 0, L'\u20ac'), {'?'}},
      {"Enter", Key(VK_RETURN, 0x1C, L'\r'), {13}},
      {"keypad Enter", Key(VK_RETURN, 0x1C, L'\r', ENHANCED_KEY), {13}},
      {"Esc without its character", Key(VK_ESCAPE, 0x01, 0), {27}},
      {"Backspace", Key(VK_BACK, 0x0E, 0x08), {8}},
      {"Ctrl+C as a key", Key('C', 0x2E, 0x03, LEFT_CTRL_PRESSED), {3}},
      {"Alt+X", Key('X', 0x2D, L'x', LEFT_ALT_PRESSED), {0, 45}},
      {"AltGr+Q",
       Key('Q', 0x10, L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED),
       {'@'}},
      {"Shift+Tab", Key(VK_TAB, 0x0F, L'\t', SHIFT_PRESSED), {0, 15}},
      {"Up", Key(VK_UP, 0x48, 0, ENHANCED_KEY), {0, 72}},
      {"keypad PgDn", Key(VK_NEXT, 0x51, 0), {0, 81}},
      {"Del with a character",
       Key(VK_DELETE, 0x53, 0x7F, ENHANCED_KEY),
       {0, 83}},
      {"F1", Key(VK_F1, 0x3B, 0), {0, 59}},
      {"F10", Key(VK_F10, 0x44, 0), {0, 68}},
      {"F12", Key(VK_F12, 0x58, 0), {0, 134}},
      {"Home without its scan code", Key(VK_HOME, 0, 0), {0, 71}},
      {"Alt+F4", Key(VK_F4, 0x3E, 0, LEFT_ALT_PRESSED), {0, 62}},
      {"three repeats", Key('Z', 0x2C, L'z', 0, 3), {'z', 'z', 'z'}},
      {"Shift alone", Key(VK_SHIFT, 0x2A, 0, SHIFT_PRESSED), {}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Codes(c.key), c.codes) << c.what;
  }
  KEY_EVENT_RECORD released = Key('A', 0x1E, L'a');
  released.bKeyDown = FALSE;
  EXPECT_EQ(Codes(released), std::vector<int>{});
}

TEST(KeyWaitNotices, GoOnlyToThePipeTheVariableNames) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 4096));
  const auto number = static_cast<int>(reinterpret_cast<intptr_t>(write_end));
  // This call also switches the pipe to not waiting, so it must come before the large write below.
  EXPECT_EQ(KeyWaitNoticeDescriptor(std::to_string(number).c_str()), number);
  // The pipe no longer waits: what a full pipe cannot take is dropped.
  const std::string full(1 << 20, 'x');
  DWORD written = 0;
  ::WriteFile(write_end, full.data(), static_cast<DWORD>(full.size()), &written,
              nullptr);
  EXPECT_LT(written, full.size());
  const HANDLE device = ::CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  // An open handle that is a device, so a valid number alone is not enough to be accepted.
  const auto not_a_pipe = std::to_string(reinterpret_cast<intptr_t>(device));
  for (const char* value : {"", "x", "-1", "0", "12z", not_a_pipe.c_str()}) {
    EXPECT_EQ(KeyWaitNoticeDescriptor(value), -1) << value;
  }
  ::CloseHandle(device);
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);
}

}  // namespace
}  // namespace platform
