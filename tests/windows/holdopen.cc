// holdopen PATH r|w: opens a file for reading (r) or for reading and
// writing (w), sharing it for both with every other opener, as a board's
// node or a backup does, writes "open" and a line end to standard output,
// and keeps it open until its standard input ends. A test tool of the
// Windows build.

#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 ||
      (std::wcscmp(argv[2], L"r") != 0 && std::wcscmp(argv[2], L"w") != 0)) {
    std::fputs("usage: holdopen PATH r|w\n", stderr);
    return 2;
  }
  const DWORD access =
      argv[2][0] == L'w' ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const HANDLE file =
      ::CreateFileW(argv[1], access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "holdopen: %lu\n", ::GetLastError());
    return 2;
  }
  std::fputs("open\n", stdout);
  std::fflush(stdout);
  char buffer[64];
  DWORD n = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n,
                    nullptr) &&
         n > 0) {
  }
  return 0;
}
