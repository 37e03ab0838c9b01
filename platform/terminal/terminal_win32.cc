// The Windows side of the console: the screen is the console's buffer of
// cells, keys are its input events, and Ctrl+C, Ctrl+Break and the closing
// of the console window come through a control handler.
//
// The renderer's frames are played back onto cells (replay.h) and the
// changed rectangle goes to the console with WriteConsoleOutputW, so the
// console's own treatment of escape sequences never matters. The screen is
// drawn at the top left of the console window as it was at the start; a
// larger window shows the rest as it was cleared, a smaller one a band of
// rows, as on a small terminal. The console has no blinking: the blink bit
// of an attribute is the bright background bit there, as on a PC whose
// blinking is switched off. The console's cursor stands where the grid's
// does and shows while the grid's shape shows one (SetConsoleCursorInfo),
// in the console's own size, as a terminal keeps its cursor's shape.
//
// A key event becomes the PC's codes for that key, straight from its
// virtual-key or scan code and the modifier keys held (KeyDecoder takes
// them as they are): a character through code page 437, a key without one
// as 0 and its second code, with Shift, Ctrl or Alt as the PC gave it.
//
// Output that is no console (a file, a pipe) gets the transcript through
// WriteFile; input that is no console is read as bytes.

#include "platform/terminal/terminal.h"

#include <windows.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/base/clock.h"
#include "platform/process/keywait.h"
#include "platform/process/signals.h"
#include "platform/process/signals_win32.h"
#include "platform/terminal/inputwatch.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/replay.h"
#include "platform/terminal/win32console.h"

namespace platform {

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetConsoleMode(handle, &mode);
}

// The plain second code of a key without a character, by its virtual-key
// code, else by its scan code (a console may leave either out); 0 for a
// key that has a character or is none of these.
int PlainSecondCode(WORD key, WORD scan) {
  switch (key) {
    case VK_UP: return 72;
    case VK_DOWN: return 80;
    case VK_RIGHT: return 77;
    case VK_LEFT: return 75;
    case VK_HOME: return 71;
    case VK_END: return 79;
    case VK_PRIOR: return 73;
    case VK_NEXT: return 81;
    case VK_INSERT: return 82;
    case VK_DELETE: return 83;
    case VK_CLEAR: return 76;  // the keypad's 5 without Num Lock
    case VK_F11: return 133;
    case VK_F12: return 134;
    case 0: break;
    default:
      if (key >= VK_F1 && key <= VK_F10) return 59 + (key - VK_F1);
      return 0;
  }
  if ((scan >= 0x3B && scan <= 0x44) ||
      (scan >= 0x47 && scan <= 0x53 && scan != 0x4A && scan != 0x4E)) {
    return scan;  // F1-F10, the keypad's keys: the scan code is the code
  }
  if (scan == 0x57 || scan == 0x58) return 133 + (scan - 0x57);
  return 0;
}

// The PC's second code for Alt with a key that gave no character (Ctrl
// with Alt, or a console that leaves the character out), by its scan code:
// the letters' and signs' scan codes are their codes, the digits' row has
// codes of its own.
int AltCodeOfScanCode(WORD scan) {
  if (scan >= 0x02 && scan <= 0x0B) return 120 + (scan - 0x02);  // 1-9, 0
  if (scan == 0x0C || scan == 0x0D) return 130 + (scan - 0x0C);  // - =
  if ((scan >= 0x10 && scan <= 0x1B) || (scan >= 0x1E && scan <= 0x29) ||
      (scan >= 0x2B && scan <= 0x35)) {
    return scan;
  }
  return 0;
}

// A key as the PC's codes: none, a character's code, or 0 and a second code.
struct PcCodes {
  int code = -1;  // -1: no key
  int second = 0;
};

constexpr PcCodes Character(int code) { return {code, 0}; }
constexpr PcCodes Second(int second) { return {0, second}; }

// The code of a character the console gives: ASCII as itself, the rest
// through code page 437. A character beyond the console's 16 bits comes
// as two halves: the first is the one key, the second none.
PcCodes CodeOfCharacter(wchar_t character) {
  if (character < 0x80) return Character(character);
  if (character >= 0xDC00 && character <= 0xDFFF) return {};
  if (character >= 0xD800 && character <= 0xDBFF) {
    return Character(KeyDecoder::kUnknownCharacter);
  }
  return Character(TypedCharacterCode(character));
}

// Whether Alt with this key types a digit of a character's code on the
// keypad (Num Lock on or off), which the console makes the character as
// Alt is let go.
bool IsKeypadDigit(WORD vk, bool grey) {
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return true;
  return !grey && ((vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_INSERT ||
                   vk == VK_CLEAR);
}

// The plain code, Ctrl's and Alt's of a key by the modifiers held.
PcCodes ByModifier(int plain, int with_ctrl, int with_alt, bool ctrl,
                   bool alt) {
  if (alt) return Second(with_alt);
  if (ctrl) return Second(with_ctrl);
  return Character(plain);
}

// The PC's codes of one key pressed.
PcCodes PcKey(const KEY_EVENT_RECORD& key) {
  const DWORD state = key.dwControlKeyState;
  const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  const bool shift = (state & SHIFT_PRESSED) != 0;
  const bool grey = (state & ENHANCED_KEY) != 0;
  const WORD vk = key.wVirtualKeyCode;
  const WORD scan = key.wVirtualScanCode;
  const wchar_t character = key.uChar.UnicodeChar;
  if (alt && !ctrl && IsKeypadDigit(vk, grey)) return {};
  const int plain = PlainSecondCode(vk, scan);
  if (plain != 0) {
    return Second(ModifiedSecondCode(plain, (alt ? kAltHeld : 0U) |
                                                (ctrl ? kCtrlHeld : 0U) |
                                                (shift ? kShiftHeld : 0U)));
  }
  switch (vk) {
    case VK_TAB:
      if (!alt && !ctrl && shift) return Second(15);
      return ByModifier('\t', 148, 165, ctrl, alt);
    case VK_ESCAPE: return alt ? Second(1) : Character(27);
    case VK_BACK: return alt ? Second(14) : Character(ctrl ? 127 : 8);
    case VK_RETURN:  // the keypad's Enter is grey
      return alt ? Second(grey ? 166 : 28) : Character(ctrl ? 10 : 13);
    // The keypad's signs.
    case VK_MULTIPLY: return ByModifier('*', 150, 55, ctrl, alt);
    case VK_SUBTRACT: return ByModifier('-', 142, 74, ctrl, alt);
    case VK_ADD: return ByModifier('+', 144, 78, ctrl, alt);
    case VK_DIVIDE: return ByModifier('/', 149, 164, ctrl, alt);
    default: break;
  }
  // Alt with a key is an Alt key (Ctrl+Alt+A too, as on the PC); Ctrl with
  // Alt (AltGr on many keyboards) types the character the console gives.
  if (alt && !(ctrl && character >= 0x20)) {
    if (character == 0) {
      const int second = AltCodeOfScanCode(scan);
      return second != 0 ? Second(second) : PcCodes{};
    }
    if (character < 0x80) {
      const int second = AltSecondCode(static_cast<unsigned char>(character));
      // Alt+Space is the space.
      return second != 0 ? Second(second) : Character(character);
    }
    // Alt with a character beyond ASCII types the character.
  }
  if (character == 0) {
    // Ctrl+2 (Ctrl+@) is 0,3 on the PC; anything else without a character
    // (Shift, Ctrl, Alt, Caps Lock on their own) is no key.
    return ctrl && (vk == '2' || scan == 0x03) ? Second(3) : PcCodes{};
  }
  return CodeOfCharacter(character);
}

// The bytes of a key for KeyDecoder::TakePcCodes: the code, or 0 and the
// second code, 0 for Ctrl+@'s 3 so that a byte 3 always is Ctrl+C.
void AppendPcCodes(const PcCodes& key, std::string& bytes) {
  if (key.code < 0) return;
  bytes += static_cast<char>(key.code);
  if (key.code == 0)
    bytes += static_cast<char>(key.second == 3 ? 0 : key.second);
}

}  // namespace

void AppendKeyBytes(const KEY_EVENT_RECORD& key, std::string& bytes) {
  if (!key.bKeyDown) {
    // Alt let go after a code typed on the keypad: the character of it.
    if (key.wVirtualKeyCode == VK_MENU && key.uChar.UnicodeChar != 0) {
      AppendPcCodes(CodeOfCharacter(key.uChar.UnicodeChar), bytes);
    }
    return;
  }
  std::string one;
  AppendPcCodes(PcKey(key), one);
  for (WORD i = 0; i < std::max<WORD>(key.wRepeatCount, 1); ++i) bytes += one;
}

namespace {

class ConsoleTerminal final : public TerminalIo {
 public:
  int WriteSome(std::string_view bytes, std::size_t& written) override;
  WaitResult WaitWritable(int) override { return WaitResult::kReady; }
  ReadResult Read(std::string& bytes, int timeout_ms, std::size_t most,
                  Arrival& arrival) override;
  ReadResult AwaitInput(int timeout_ms) override;
  std::size_t QueuedInput() override;
  bool NextArrival(Arrival& arrival) override;
  void LookAtInput() override;
  // The count of the input watch: the bytes of the key events that wait.
  bool CountQueued(std::size_t& queued) {
    queued = QueuedKeyBytes();
    return keys_;
  }
  // Known before the console is taken over.
  bool InputIsTerminal() override { return StdinIsTerminal(); }
  bool KeysArePcCodes() override { return StdinIsTerminal(); }
  void DiscardPendingInput() override;
  // No job control: the program always has its console.
  void Pause(int timeout_ms) override;
  Output OutputKind() override;
  bool Size(int& columns, int& rows) override;
  void TakeOver(std::string_view leave_sequence) override;
  void HandBack(bool leave_delivered) override;
  std::int64_t NowMs() override { return MonotonicMs(); }

 private:
  int Present();
  // Waits for the input handle or a wake-up until the deadline (-1: none).
  ReadResult WaitFor(std::int64_t deadline);
  // Takes the next console event off the queue into pending_; kTimeout
  // when the queue is empty.
  ReadResult TakeEvent();
  // The bytes of the key events waiting in the console, read or not.
  std::size_t QueuedKeyBytes();
  ReadResult ReadPipeOrFile(std::string& bytes, int timeout_ms,
                            std::size_t most);
  // TakeEvent under the input watch's lock: no look counts between.
  ReadResult TakeEventWatched();

  HANDLE in_ = nullptr, out_ = nullptr;
  bool screen_ = false;  // output is a console: cells
  bool keys_ = false;    // input is a console: key events
  bool taken_ = false;   // modes set, not yet handed back
  DWORD saved_in_mode_ = 0;
  CONSOLE_SCREEN_BUFFER_INFO saved_ = {};
  CONSOLE_CURSOR_INFO saved_cursor_ = {};
  bool shown_visible_ = true;
  FrameReplay replay_;
  // The bytes of a key event taken off the console's queue and not yet
  // read: an event is taken whole, a read may ask for fewer bytes.
  std::string pending_;
};

int ConsoleTerminal::Present() {
  const FrameReplay::Changes changes = replay_.TakeChanges();
  const SHORT left = saved_.srWindow.Left, top = saved_.srWindow.Top;
  if (changes.cleared) {
    // The whole window, as a terminal's clear does.
    const SHORT width =
        static_cast<SHORT>(saved_.srWindow.Right - saved_.srWindow.Left + 1);
    for (SHORT y = saved_.srWindow.Top; y <= saved_.srWindow.Bottom; ++y) {
      DWORD n = 0;
      ::FillConsoleOutputCharacterW(out_, L' ', width, COORD{left, y}, &n);
      ::FillConsoleOutputAttribute(out_, kStartupAttr, width, COORD{left, y},
                                   &n);
    }
  }
  if (changes.any) {
    const int width = changes.right - changes.left + 1;
    const int height = changes.bottom - changes.top + 1;
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const FrameReplay::Cell& cell =
            replay_.At(changes.left + x, changes.top + y);
        CHAR_INFO& info = cells[static_cast<std::size_t>(y * width + x)];
        info.Char.UnicodeChar = static_cast<wchar_t>(cell.glyph);
        info.Attributes = cell.attr;
      }
    }
    SMALL_RECT area = {static_cast<SHORT>(left + changes.left - 1),
                       static_cast<SHORT>(top + changes.top - 1),
                       static_cast<SHORT>(left + changes.right - 1),
                       static_cast<SHORT>(top + changes.bottom - 1)};
    if (!::WriteConsoleOutputW(
            out_, cells.data(),
            COORD{static_cast<SHORT>(width), static_cast<SHORT>(height)},
            COORD{0, 0}, &area)) {
      return ErrnoFromWindows(::GetLastError());
    }
  }
  for (int bells = replay_.TakeBells(); bells > 0; bells = 0) {
    DWORD n = 0;
    ::WriteConsoleW(out_, L"\a", 1, &n, nullptr);
  }
  ::SetConsoleCursorPosition(
      out_, COORD{static_cast<SHORT>(left + replay_.CursorColumn() - 1),
                  static_cast<SHORT>(top + replay_.CursorRow() - 1)});
  if (replay_.CursorVisible() != shown_visible_) {
    CONSOLE_CURSOR_INFO cursor = saved_cursor_;
    cursor.bVisible = replay_.CursorVisible();
    ::SetConsoleCursorInfo(out_, &cursor);
    shown_visible_ = replay_.CursorVisible();
  }
  return 0;
}

int ConsoleTerminal::WriteSome(std::string_view bytes, std::size_t& written) {
  written = 0;
  if (screen_) {
    replay_.Feed(bytes);
    written = bytes.size();
    return Present();
  }
  if (out_ == nullptr || out_ == INVALID_HANDLE_VALUE) {
    written = bytes.size();  // no output: nothing to keep
    return 0;
  }
  while (written < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(out_, bytes.data() + written,
                     static_cast<DWORD>(bytes.size() - written), &n, nullptr)) {
      return ErrnoFromWindows(::GetLastError());
    }
    if (n == 0) return EIO;
    written += n;
  }
  return 0;
}

std::int64_t DeadlineOf(int timeout_ms) {
  return timeout_ms < 0 ? -1 : MonotonicMs() + timeout_ms;
}

DWORD WaitLeft(std::int64_t deadline) {
  if (deadline < 0) return INFINITE;
  const std::int64_t left = deadline - MonotonicMs();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

TerminalIo::ReadResult ConsoleTerminal::WaitFor(std::int64_t deadline) {
  const HANDLE handles[2] = {SignalWakeEvent(), in_};
  const DWORD ready =
      ::WaitForMultipleObjects(2, handles, FALSE, WaitLeft(deadline));
  if (ready == WAIT_OBJECT_0) return ReadResult::kSignal;
  if (ready == WAIT_TIMEOUT) return ReadResult::kTimeout;
  return ready == WAIT_OBJECT_0 + 1 ? ReadResult::kBytes : ReadResult::kEnd;
}

TerminalIo::ReadResult ConsoleTerminal::TakeEvent() {
  DWORD count = 0;
  if (!::GetNumberOfConsoleInputEvents(in_, &count)) return ReadResult::kEnd;
  if (count == 0) return ReadResult::kTimeout;
  INPUT_RECORD record = {};
  if (!::ReadConsoleInputW(in_, &record, 1, &count) || count == 0) {
    return ReadResult::kEnd;
  }
  if (record.EventType == KEY_EVENT) {
    AppendKeyBytes(record.Event.KeyEvent, pending_);
  } else if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
    g_resize_signal = 1;
    return ReadResult::kSignal;
  }
  return ReadResult::kBytes;
}

std::size_t ConsoleTerminal::QueuedKeyBytes() {
  std::size_t bytes = pending_.size();
  INPUT_RECORD records[128];
  DWORD count = 0;
  if (keys_ && ::PeekConsoleInputW(in_, records, 128, &count)) {
    std::string key;
    for (DWORD i = 0; i < count; ++i) {
      if (records[i].EventType == KEY_EVENT) {
        AppendKeyBytes(records[i].Event.KeyEvent, key);
      }
    }
    bytes += key.size();
  }
  return bytes;
}

TerminalIo::ReadResult ConsoleTerminal::ReadPipeOrFile(std::string& bytes,
                                                       int timeout_ms,
                                                       std::size_t most) {
  if (in_ == nullptr || in_ == INVALID_HANDLE_VALUE) return ReadResult::kEnd;
  char buffer[4096];
  DWORD ask = static_cast<DWORD>(
      std::min(std::max<std::size_t>(most, 1), sizeof buffer));
  if (::GetFileType(in_) == FILE_TYPE_PIPE) {
    const ReadResult ready = AwaitInput(timeout_ms);
    if (ready != ReadResult::kBytes) return ready;
  }
  DWORD n = 0;
  if (!::ReadFile(in_, buffer, ask, &n, nullptr) || n == 0) {
    return ReadResult::kEnd;
  }
  bytes.append(buffer, n);
  return ReadResult::kBytes;
}

TerminalIo::ReadResult ConsoleTerminal::TakeEventWatched() {
  inputwatch::Lock();
  const ReadResult taken = TakeEvent();
  inputwatch::Unlock();
  return taken;
}

namespace {

// Takes bytes of the events taken off the console, for TakeInput.
struct TakeInto {
  std::string* pending;
  std::string* bytes;
};

long TakeFromPending(void* context, std::size_t count) {
  auto& into = *static_cast<TakeInto*>(context);
  const std::size_t n = std::min(count, into.pending->size());
  into.bytes->append(*into.pending, 0, n);
  into.pending->erase(0, n);
  return static_cast<long>(n);
}

}  // namespace

TerminalIo::ReadResult ConsoleTerminal::Read(std::string& bytes, int timeout_ms,
                                             std::size_t most,
                                             Arrival& arrival) {
  arrival.by_ms = arrival.quiet_ms = MonotonicMs();
  if (SignalWakeEvent() == nullptr) return ReadResult::kEnd;
  if (!keys_) return ReadPipeOrFile(bytes, timeout_ms, most);
  const std::int64_t deadline = DeadlineOf(timeout_ms);
  // A wait for a key without a time limit is told of as it begins and as
  // it ends, before the key is taken.
  const bool key_wait = timeout_ms < 0 && pending_.empty();
  if (key_wait) NoteKeyWait(true);
  ReadResult result = ReadResult::kBytes;
  while (pending_.empty() && result == ReadResult::kBytes) {
    result = WaitFor(deadline);
    if (result != ReadResult::kBytes) break;
    const ReadResult taken = TakeEventWatched();
    if (taken == ReadResult::kSignal || taken == ReadResult::kEnd) {
      result = taken;
    }
  }
  if (key_wait) NoteKeyWait(false);
  if (result == ReadResult::kTimeout) {
    // The look at the end of the wait tells until when it was quiet.
    NextInputArrival(arrival);
    return result;
  }
  if (result != ReadResult::kBytes) return result;
  TakeInto into{&pending_, &bytes};
  TakeInput(most, arrival, TakeFromPending, &into);
  return ReadResult::kBytes;
}

bool ConsoleTerminal::NextArrival(Arrival& arrival) {
  if (!keys_) return TerminalIo::NextArrival(arrival);
  return NextInputArrival(arrival);
}

void ConsoleTerminal::LookAtInput() {
  if (keys_ && !InputWatched()) platform::LookAtInput();
}

TerminalIo::ReadResult ConsoleTerminal::AwaitInput(int timeout_ms) {
  if (SignalWakeEvent() == nullptr || in_ == nullptr ||
      in_ == INVALID_HANDLE_VALUE) {
    return ReadResult::kEnd;
  }
  const std::int64_t deadline = DeadlineOf(timeout_ms);
  if (!keys_) {
    if (::GetFileType(in_) != FILE_TYPE_PIPE) return ReadResult::kBytes;
    // A pipe has no wait with a time limit: it is looked at every few ms.
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(in_, nullptr, 0, nullptr, &available, nullptr)) {
        // The writer went away; or the pipe cannot be looked into (wine's
        // view of a host's pipe), and only a read can wait for it.
        return ::GetLastError() == ERROR_BROKEN_PIPE ? ReadResult::kEnd
                                                     : ReadResult::kBytes;
      }
      if (available > 0) return ReadResult::kBytes;
      if (deadline >= 0 && MonotonicMs() >= deadline) {
        return ReadResult::kTimeout;
      }
      if (::WaitForSingleObject(SignalWakeEvent(), 5) == WAIT_OBJECT_0) {
        return ReadResult::kSignal;
      }
    }
  }
  // Events that bring no byte (a key let go, the focus, the mouse) are
  // taken off the queue; a key stays on it for the read.
  for (;;) {
    if (!pending_.empty()) return ReadResult::kBytes;
    INPUT_RECORD record = {};
    DWORD count = 0;
    if (::PeekConsoleInputW(in_, &record, 1, &count) && count == 1) {
      std::string key;
      if (record.EventType == KEY_EVENT) {
        AppendKeyBytes(record.Event.KeyEvent, key);
      }
      if (!key.empty()) return ReadResult::kBytes;
      const ReadResult taken = TakeEventWatched();
      if (taken == ReadResult::kSignal || taken == ReadResult::kEnd) {
        return taken;
      }
      continue;
    }
    const ReadResult ready = WaitFor(deadline);
    if (ready != ReadResult::kBytes) return ready;
  }
}

std::size_t ConsoleTerminal::QueuedInput() {
  if (keys_) return QueuedKeyBytes();
  DWORD available = 0;
  if (in_ != nullptr && in_ != INVALID_HANDLE_VALUE &&
      ::GetFileType(in_) == FILE_TYPE_PIPE &&
      ::PeekNamedPipe(in_, nullptr, 0, nullptr, &available, nullptr)) {
    return available;
  }
  return 0;
}

void ConsoleTerminal::Pause(int timeout_ms) {
  if (SignalWakeEvent() == nullptr) {
    ::Sleep(static_cast<DWORD>(std::max(timeout_ms, 0)));
    return;
  }
  ::WaitForSingleObject(
      SignalWakeEvent(),
      timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
}

void ConsoleTerminal::DiscardPendingInput() {
  inputwatch::Lock();
  pending_.clear();
  if (keys_) ::FlushConsoleInputBuffer(in_);
  inputwatch::Unlock();
}

TerminalIo::Output ConsoleTerminal::OutputKind() {
  return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)) ? Output::kScreen
                                                      : Output::kFile;
}

bool ConsoleTerminal::Size(int& columns, int& rows) {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    return false;
  }
  columns = info.srWindow.Right - info.srWindow.Left + 1;
  rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return columns > 0 && rows > 0;
}

void ConsoleTerminal::TakeOver(std::string_view) {
  in_ = ::GetStdHandle(STD_INPUT_HANDLE);
  out_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
  InstallSignalHandlers();
  keys_ = IsConsole(in_);
  if (keys_ && ::GetConsoleMode(in_, &saved_in_mode_)) {
    // Keys one at a time, no echo; Ctrl+C still reaches the handler.
    // Quick-edit selection is off: while the console selects, it holds
    // every write back, which would keep a pass (and its locks) waiting.
    ::SetConsoleMode(in_, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT |
                              ENABLE_EXTENDED_FLAGS);
  }
  screen_ = IsConsole(out_) && ::GetConsoleScreenBufferInfo(out_, &saved_);
  if (screen_) {
    // The console's own cursor size stays, as a terminal keeps its cursor's
    // shape; a console that tells none gets the PC's underline, a quarter
    // of the cell (SetConsoleCursorInfo refuses a size of 0).
    if (!::GetConsoleCursorInfo(out_, &saved_cursor_) ||
        saved_cursor_.dwSize < 1 || saved_cursor_.dwSize > 100) {
      saved_cursor_ = {25, TRUE};
    }
    shown_visible_ = saved_cursor_.bVisible != FALSE;
  }
  taken_ = true;
  // Keys typed while the program is busy keep the times they came by.
  if (keys_) StartInputWatch();
}

void ConsoleTerminal::HandBack(bool) {
  if (!taken_) return;
  taken_ = false;
  StopInputWatch();
  if (keys_) ::SetConsoleMode(in_, saved_in_mode_);
  if (screen_) {
    // What the shell writes next comes in its own colours, with a cursor.
    ::SetConsoleTextAttribute(out_, saved_.wAttributes);
    CONSOLE_CURSOR_INFO cursor = saved_cursor_;
    cursor.bVisible = TRUE;
    ::SetConsoleCursorInfo(out_, &cursor);
  }
}

ConsoleTerminal& TheConsoleTerminal() {
  static ConsoleTerminal terminal;
  return terminal;
}

}  // namespace

bool inputwatch::CountQueued(std::size_t& queued, unsigned& epoch) {
  epoch = 0;  // no job control: the console is always the program's
  return TheConsoleTerminal().CountQueued(queued);
}

TerminalIo& SystemTerminal() { return TheConsoleTerminal(); }

bool StdoutIsTerminal() { return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)); }
bool StdinIsTerminal() { return IsConsole(::GetStdHandle(STD_INPUT_HANDLE)); }

bool TerminalSize(int& columns, int& rows) {
  return SystemTerminal().Size(columns, rows);
}

void HandTerminalBack(bool leave_delivered) {
  SystemTerminal().HandBack(leave_delivered);
}

const Charset& ScreenCharset(const Charset& chosen) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode)
             ? Utf8Charset()
             : chosen;
}

}  // namespace platform
