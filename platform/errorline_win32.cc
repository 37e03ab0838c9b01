// The reason line on Windows: the same line and notes as on other systems;
// standard error is the screen when both it and standard output are the
// one console a process has, and Windows errors come with their own words.

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/doscodes.h"
#include "platform/errorline.h"
#include "platform/win32.h"

namespace platform {
namespace {

struct Note {
  int code = -1;
  std::vector<Finding> findings;
};

std::string g_program = "namesmith";
std::string g_file_opened_last;
Finding g_last_open_failure;
Note g_note;
// Where the screen on the console ends (NoteScreenExtent).
int g_cursor_row = 0;
int g_last_row = 0;
// The line has been written: one line a run.
bool g_told = false;

// The length of the valid UTF-8 sequence at the start of `text` that
// encodes a printable character (not a C1 control), or 0.
std::size_t PrintableUtf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080 to U+009F are controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void AppendSafe(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    if (byte >= 0x20 && byte < 0x7F) {
      length = 1;
    } else if (byte >= 0x80) {
      length = PrintableUtf8Length(text);
    }
    if (length > 0) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
      text.remove_prefix(1);
    }
  }
}

}  // namespace

std::string ErrorLine(std::string_view program,
                      const std::vector<Finding>& findings, int exit_code) {
  std::string line;
  AppendSafe(line, program);
  line += ": ";
  if (findings.empty()) line += CodeReason(exit_code);
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (i > 0) line += "; ";
    if (!findings[i].subject.empty()) {
      AppendSafe(line, findings[i].subject);
      line += ": ";
    }
    AppendSafe(line, findings[i].reason);
  }
  line += " (exit code ";
  line += std::to_string(exit_code & 255);
  line += ')';
  return line;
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

std::string ErrnoReason(int error) {
  switch (error) {
    case ENOENT: return "no such file";
    case ENOTDIR: return "a part of the path is not a directory";
    case ENAMETOOLONG: return "name too long";
    case ELOOP: return "too many levels of symbolic links";
    case EMFILE: return "too many open files";
    case ENFILE: return "too many open files in the system";
    case EACCES: return "permission denied";
    case EPERM: return "operation not permitted";
    case EISDIR: return "is a directory";
    case EROFS: return "read-only file system";
    case ETXTBSY: return "in use as a running program";
    case EBUSY: return "device or resource busy";
    case EBADF: return "not open (bad file descriptor)";
    case ENOMEM: return "not enough memory";
    case EIO: return "input/output error";
    case ENOSPC: return "no space left on device";
    case EFBIG: return "file too large";
    case EPIPE: return "the reader went away (broken pipe)";
    case ETIMEDOUT: return "not taken in time, given up";
    case ENXIO:
    case ENODEV: return "no such device";
    default: break;
  }
  // The system's own words, as the other reasons begin: in lower case.
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] += 'a' - 'A';
  return text;
}

std::string_view CodeReason(int code) {
  switch (code) {
    case kFileNotFound: return "no such file";
    case kPathNotFound: return "no such directory";
    case kTooManyOpenFiles: return "too many open files";
    case kAccessDenied: return "access denied";
    case kInvalidHandle: return "not open (invalid handle)";
    case kNotEnoughMemory: return "not enough memory";
    case kWriteFault: return "write fault";
    case kReadFault: return "read fault";
    case kGeneralFailure: return "general failure";
    case kDiskReadError: return "the file ends part-way through a record";
    case kDiskWriteError: return "a record could not be written whole";
    case kFileNotOpen: return "the file is not open";
    case kBreakEnd: return "interrupted";
    default: return "failed";
  }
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

void SetProgramName(std::string_view name) { g_program = name; }

void NoteFailure(int code, std::vector<Finding> findings) {
  g_note = {code, std::move(findings)};
}

void NoteFailure(int code, std::string_view subject, std::string_view reason) {
  NoteFailure(code, {{std::string(subject), std::string(reason)}});
}

void NoteOutputFailure(int code, int error) {
  NoteFailure(code, StandardOutputName(), ErrnoReason(error));
}

void NoteOpen(std::string_view name, int code, std::string_view reason) {
  g_file_opened_last = name;
  if (code == 0) {
    // What an earlier opening met is past: this one is the file now.
    g_note = {};
    return;
  }
  g_last_open_failure = {std::string(name), std::string(reason)};
  NoteFailure(code, {g_last_open_failure});
}

Finding LastOpenFailure() { return g_last_open_failure; }

std::string FailureLineFor(int exit_code) {
  if (g_note.code == exit_code) {
    return ErrorLine(g_program, g_note.findings, exit_code);
  }
  return ErrorLine(g_program,
                   {{g_file_opened_last, std::string(CodeReason(exit_code))}},
                   exit_code);
}

void NoteScreenExtent(int cursor_row, int last_row) {
  g_cursor_row = cursor_row;
  g_last_row = last_row;
}

// On the console the line starts on the row below all that the screen
// shows, wherever the program left the cursor (the console's cursor is
// where the last frame put it), as on a terminal.
void TellWhy(int exit_code) {
  if (g_told) return;
  g_told = true;
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  const std::string line = FailureLineFor(exit_code);
  if (!ErrorsGoToScreen(1, 2)) {
    const std::string text = line + "\n";
    DWORD n = 0;
    ::WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &n,
                nullptr);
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
