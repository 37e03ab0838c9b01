// Where the reason line goes on Windows, and Windows' own words for a
// break: standard error is the screen when both it and standard output are
// the one console a process has.

#include "platform/process/errorline.h"

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdint>

#include "platform/base/cp437.h"
#include "platform/base/win32.h"
#include "platform/process/errorline_parts.h"

namespace platform {
namespace {

// Where the screen on the console ends (NoteScreenExtent).
int g_cursor_row = 0;
int g_last_row = 0;
// How long the line may wait for a standard error that takes nothing: the
// program is ending and must not hang.
constexpr DWORD kWriteWaitMs = 250;

}  // namespace

// A Windows name is code page 437 bytes, as the programs spell every name:
// the console shows their glyphs, and so does the line. Controls are left
// as bytes, which the line spells out.
std::string NameAsShown(std::string_view name) {
  std::string shown;
  for (const char byte : name) {
    const auto code = static_cast<std::uint8_t>(byte);
    if (code < 0x80) {
      shown += byte;
    } else {
      shown += Cp437Glyph(code);
    }
  }
  return shown;
}

// Both handles are the console: a process has one.
bool ErrorsGoToScreen(int screen_fd, int error_fd) {
  const auto console = [](int fd) {
    DWORD mode = 0;
    return ::GetConsoleMode(
        ::GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), &mode);
  };
  return (screen_fd == 1 || screen_fd == 2) &&
         (error_fd == 1 || error_fd == 2) && console(screen_fd) &&
         console(error_fd);
}

std::string_view BreakReason(int signal_number, bool input_ended) {
  switch (signal_number) {
    case SIGINT: return "interrupted (Ctrl+C)";
    case SIGBREAK: return "interrupted (Ctrl+Break)";
    case kConsoleClosed: return "the console window was closed";
    default: break;
  }
  return input_ended ? "standard input ended while a key was awaited"
                     : "interrupted (Ctrl+C)";
}

std::string StandardOutputName() {
  std::string name = "standard output";
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  wchar_t path[MAX_PATH];
  const DWORD n = out == nullptr || out == INVALID_HANDLE_VALUE
                      ? 0
                      : ::GetFinalPathNameByHandleW(out, path, MAX_PATH, 0);
  // Pipes and consoles have no name; files do.
  if (n > 0 && n < MAX_PATH) {
    std::string bytes;
    for (DWORD i = 0; i < n; ++i) {
      bytes += path[i] < 0x80 ? static_cast<char>(path[i]) : '?';
    }
    if (bytes.rfind("\\\\?\\", 0) == 0) bytes.erase(0, 4);
    name += " (" + bytes + ")";
  }
  return name;
}

void NoteScreenExtent(int cursor_row, int last_row) {
  g_cursor_row = cursor_row;
  g_last_row = last_row;
}

// On the console the line starts on the row below all that the screen
// shows, wherever the program left the cursor (the console's cursor is
// where the last frame put it), as on a terminal.
void TellWhy(int exit_code, const std::vector<Finding>& reason) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  const std::string line = FailureLine(exit_code, reason);
  if (!ErrorsGoToScreen(1, 2)) {
    // A pipe that nobody reads would hold the write, and the program with
    // it: the write goes on a thread of its own, waited for a bounded time.
    static std::string text;
    text = line + "\n";
    const HANDLE writer = ::CreateThread(
        nullptr, 0,
        [](void* handle) -> DWORD {
          DWORD n = 0;
          ::WriteFile(static_cast<HANDLE>(handle), text.data(),
                      static_cast<DWORD>(text.size()), &n, nullptr);
          return 0;
        },
        error, 0, nullptr);
    if (writer != nullptr) {
      ::WaitForSingleObject(writer, kWriteWaitMs);
      ::CloseHandle(writer);
    }
    return;
  }
  std::wstring text;
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (g_cursor_row > 0 && ::GetConsoleScreenBufferInfo(error, &info)) {
    COORD at = info.dwCursorPosition;
    at.X = 0;
    if (g_last_row >= g_cursor_row) {
      at.Y = static_cast<SHORT>(
          std::min<int>(at.Y + g_last_row - g_cursor_row, info.dwSize.Y - 1));
      text = L"\r\n";
    }
    ::SetConsoleCursorPosition(error, at);
  }
  const int size = ::MultiByteToWideChar(
      CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L' ');
  ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                        wide.data(), size);
  text += wide + L"\r\n";
  DWORD n = 0;
  ::WriteConsoleW(error, text.data(), static_cast<DWORD>(text.size()), &n,
                  nullptr);
}

// No signal ends a Windows program through a handler of its own: nothing
// calls this there.
void TellSignalEnd(int) {}

}  // namespace platform
