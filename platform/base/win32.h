// What every Windows file of the platform shares: Windows errors in DOS
// codes, errno values and plain words, texts between code page 437 and the
// system's wide characters, and the break flag's value for a console that
// went away. Windows builds only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform {

// A Windows error (GetLastError) as a DOS code (table in win32.cc), as the
// errno value of the same failure, and in plain words.
int DosErrorFromWindows(unsigned long error);
int ErrnoFromWindows(unsigned long error);
std::string WindowsErrorReason(unsigned long error);

// The break flag's value when the console window is closed or the user logs
// off, the hang-up of a console.
inline constexpr int kConsoleClosed = 1;

// Code page 437 bytes as wide characters, each through the code page 437
// table (bytes below 0x20 stay themselves), and back: each character its
// code, '?' where the code page has none.
std::wstring WideFromCp437(std::string_view bytes);
std::string Cp437FromWide(std::wstring_view wide);

}  // namespace platform
