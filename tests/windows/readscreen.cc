// readscreen OUT PROGRAM [ARGUMENT...]: runs the program in this console,
// waits for its end, and writes what the console's window then holds to
// the file OUT, one line a row: the row's characters in UTF-8, a tab, and
// each cell's attribute as two hex digits; then "cursor X Y", the cursor's
// place from the window's top left, 0-based. Ends with the program's exit
// code. A test tool of the Windows build: the console is read back as
// cells, whatever a terminal made of it.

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: readscreen OUT PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  std::wstring command = Quoted(argv[2]);
  for (int i = 3; i < argc; ++i) command += L" " + Quoted(argv[i]);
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
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);

  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  ::GetConsoleScreenBufferInfo(out, &info);
  const SHORT width = info.srWindow.Right - info.srWindow.Left + 1;
  const SHORT height = info.srWindow.Bottom - info.srWindow.Top + 1;
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(width * height));
  SMALL_RECT area = info.srWindow;
  ::ReadConsoleOutputW(out, cells.data(), COORD{width, height}, COORD{0, 0},
                       &area);
  FILE* file = ::_wfopen(argv[1], L"wb");
  if (file == nullptr) return 2;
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
  // Last, where the cursor stands, from the window's top left (0-based).
  std::fprintf(file, "cursor %d %d\n",
               info.dwCursorPosition.X - info.srWindow.Left,
               info.dwCursorPosition.Y - info.srWindow.Top);
  std::fclose(file);
  return static_cast<int>(code);
}
