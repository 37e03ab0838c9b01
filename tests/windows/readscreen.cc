// A test tool of the Windows build: the console read back as cells,
// whatever a terminal made of it.
//
// readscreen [--notices PATH] [--pid PATH] OUT PROGRAM [ARGUMENT...]
//   runs the program in this console, waits for its end, and writes what
//   the console's window then holds to the file OUT (below). Ends with the
//   program's exit code. --notices: the program's key-wait notices (an
//   inherited pipe named by NAMESMITH_KEY_WAIT_FD) are passed on to the
//   file or FIFO PATH as they come. --pid: this process's id is written to
//   PATH once the program runs, for --attach.
// readscreen --attach PID OUT
//   writes what the window of the console of process PID holds now.
// readscreen --keys PID KEY...
//   puts key events into the input of the console of process PID, each
//   KEY "VK:SCAN:CHAR:STATE" (numbers, 0x for hex) pressed and let go; a
//   KEY that starts with "up:" is only let go.
//
// OUT has one line a row: the row's characters in UTF-8, a tab, and each
// cell's attribute as two hex digits; then "cursor X Y V", the cursor's
// place from the window's top left, 0-based, and 1 where it shows, else 0.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(wchar_t c) {
  char bytes[8];
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, &c, 1, bytes, sizeof bytes,
                                      nullptr, nullptr);
  return std::string(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Ctrl+C and Ctrl+Break are the program's: this process only lives on.
BOOL WINAPI OnControl(DWORD) { return TRUE; }

std::wstring Quoted(const wchar_t* argument) {
  std::wstring out = L"\"";
  out += argument;
  out += L"\"";
  return out;
}

// Writes the window of the console `out` to the file `path`.
bool WriteScreen(HANDLE out, const wchar_t* path) {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (!::GetConsoleScreenBufferInfo(out, &info)) return false;
  CONSOLE_CURSOR_INFO cursor = {};
  ::GetConsoleCursorInfo(out, &cursor);
  const SHORT width = info.srWindow.Right - info.srWindow.Left + 1;
  const SHORT height = info.srWindow.Bottom - info.srWindow.Top + 1;
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(width * height));
  SMALL_RECT area = info.srWindow;
  ::ReadConsoleOutputW(out, cells.data(), COORD{width, height}, COORD{0, 0},
                       &area);
  // Written whole under another name first: a reader never sees half.
  const std::wstring partial = std::wstring(path) + L".partial";
  FILE* file = ::_wfopen(partial.c_str(), L"wb");
  if (file == nullptr) return false;
  for (SHORT y = 0; y < height; ++y) {
    std::string text, attributes;
    for (SHORT x = 0; x < width; ++x) {
      const CHAR_INFO& cell = cells[static_cast<std::size_t>(y * width + x)];
      text += Utf8(cell.Char.UnicodeChar);
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", cell.Attributes & 0xFF);
      attributes += hex;
    }
    std::fprintf(file, "%s\t%s\n", text.c_str(), attributes.c_str());
  }
  std::fprintf(
      file, "cursor %d %d %d\n", info.dwCursorPosition.X - info.srWindow.Left,
      info.dwCursorPosition.Y - info.srWindow.Top, cursor.bVisible ? 1 : 0);
  std::fclose(file);
  return ::MoveFileExW(partial.c_str(), path, MOVEFILE_REPLACE_EXISTING);
}

bool AttachTo(const wchar_t* pid) {
  ::FreeConsole();
  if (!::AttachConsole(static_cast<DWORD>(std::wcstoul(pid, nullptr, 10)))) {
    std::fprintf(stderr, "readscreen: cannot attach (%lu)\n", ::GetLastError());
    return false;
  }
  return true;
}

int Attach(const wchar_t* pid, const wchar_t* path) {
  if (!AttachTo(pid)) return 2;
  const HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  return WriteScreen(out, path) ? 0 : 2;
}

// The key event of a KEY argument of --keys.
KEY_EVENT_RECORD KeyOf(const wchar_t* key, bool down) {
  KEY_EVENT_RECORD event = {};
  event.bKeyDown = down ? TRUE : FALSE;
  event.wRepeatCount = 1;
  wchar_t* rest = nullptr;
  event.wVirtualKeyCode = static_cast<WORD>(std::wcstoul(key, &rest, 0));
  event.wVirtualScanCode = static_cast<WORD>(std::wcstoul(rest + 1, &rest, 0));
  event.uChar.UnicodeChar =
      static_cast<wchar_t>(std::wcstoul(rest + 1, &rest, 0));
  event.dwControlKeyState = std::wcstoul(rest + 1, &rest, 0);
  return event;
}

int PutKeys(const wchar_t* pid, int count, wchar_t** keys) {
  if (!AttachTo(pid)) return 2;
  const HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  std::vector<INPUT_RECORD> records;
  for (int i = 0; i < count; ++i) {
    const std::wstring key = keys[i];
    const bool only_up = key.rfind(L"up:", 0) == 0;
    INPUT_RECORD record = {};
    record.EventType = KEY_EVENT;
    if (!only_up) {
      record.Event.KeyEvent = KeyOf(keys[i], true);
      records.push_back(record);
    }
    record.Event.KeyEvent = KeyOf(keys[i] + (only_up ? 3 : 0), false);
    records.push_back(record);
  }
  DWORD written = 0;
  if (!::WriteConsoleInputW(in, records.data(),
                            static_cast<DWORD>(records.size()), &written) ||
      written != records.size()) {
    std::fprintf(stderr, "readscreen: keys not put (%lu)\n", ::GetLastError());
    return 2;
  }
  return 0;
}

// Passes what comes through the pipe on to the file, until the pipe ends.
struct Relay {
  HANDLE from;
  HANDLE to;
};

DWORD WINAPI PassOn(void* context) {
  const Relay relay = *static_cast<Relay*>(context);
  char buffer[256];
  DWORD n = 0;
  while (::ReadFile(relay.from, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    DWORD written = 0;
    ::WriteFile(relay.to, buffer, n, &written, nullptr);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"--attach") {
    return Attach(argv[2], argv[3]);
  }
  if (argc >= 4 && std::wstring(argv[1]) == L"--keys") {
    return PutKeys(argv[2], argc - 3, argv + 3);
  }
  const wchar_t* notices = nullptr;
  const wchar_t* pid_file = nullptr;
  int first = 1;
  for (; first + 1 < argc; first += 2) {
    const std::wstring option = argv[first];
    if (option == L"--notices") {
      notices = argv[first + 1];
    } else if (option == L"--pid") {
      pid_file = argv[first + 1];
    } else {
      break;
    }
  }
  if (argc - first < 2) {
    std::fputs(
        "usage: readscreen [--notices PATH] [--pid PATH] OUT PROGRAM "
        "[ARGUMENT...]\n       readscreen --attach PID OUT\n"
        "       readscreen --keys PID KEY...\n",
        stderr);
    return 2;
  }
  const wchar_t* out_path = argv[first];
  std::wstring command = Quoted(argv[first + 1]);
  for (int i = first + 2; i < argc; ++i) command += L" " + Quoted(argv[i]);

  Relay relay = {};
  HANDLE notice_end = nullptr;
  if (notices != nullptr) {
    relay.to = ::CreateFileW(notices, GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    if (relay.to == INVALID_HANDLE_VALUE ||
        !::CreatePipe(&relay.from, &notice_end, &inherited, 0)) {
      std::fprintf(stderr, "readscreen: no notices (%lu)\n", ::GetLastError());
      return 2;
    }
    ::SetHandleInformation(relay.from, HANDLE_FLAG_INHERIT, 0);
    const std::wstring number = std::to_wstring(static_cast<unsigned long long>(
        reinterpret_cast<UINT_PTR>(notice_end)));
    ::SetEnvironmentVariableW(L"NAMESMITH_KEY_WAIT_FD", number.c_str());
  }

  STARTUPINFOW start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION process = {};
  ::SetConsoleCtrlHandler(OnControl, TRUE);
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &start, &process)) {
    std::fprintf(stderr, "readscreen: cannot run the program (%lu)\n",
                 ::GetLastError());
    return 2;
  }
  HANDLE relaying = nullptr;
  if (notice_end != nullptr) {
    // Only the program holds the writing end now: the pipe ends with it.
    ::CloseHandle(notice_end);
    relaying = ::CreateThread(nullptr, 0, PassOn, &relay, 0, nullptr);
  }
  if (pid_file != nullptr) {
    FILE* file = ::_wfopen(pid_file, L"wb");
    if (file != nullptr) {
      std::fprintf(file, "%lu\n", ::GetCurrentProcessId());
      std::fclose(file);
    }
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  if (relaying != nullptr) ::WaitForSingleObject(relaying, 5000);
  if (!WriteScreen(::GetStdHandle(STD_OUTPUT_HANDLE), out_path)) return 2;
  return static_cast<int>(code);
}
