// holdlock PATH: takes a LockFileEx lock on the whole file, as a Windows
// board does, writes "locked" and a line end to standard output, and holds
// the lock until its standard input ends. A test tool of the Windows build.

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: holdlock PATH\n", stderr);
    return 2;
  }
  const HANDLE file = ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  OVERLAPPED at = {};
  if (file == INVALID_HANDLE_VALUE ||
      !::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                    &at)) {
    std::fprintf(stderr, "holdlock: %lu\n", ::GetLastError());
    return 2;
  }
  std::fputs("locked\n", stdout);
  std::fflush(stdout);
  char buffer[64];
  DWORD n = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n,
                    nullptr) &&
         n > 0) {
  }
  return 0;
}
