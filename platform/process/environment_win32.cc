#include "platform/process/environment.h"

#include <windows.h>

#include <string>

#include "platform/base/win32.h"

namespace platform {

// The wide environment holds every character of a value; the C runtime's
// narrow one holds the ANSI code page's, which is not the code page 437 of
// the DOS names built from it (RA=C:\BBS\Bórd). Each character becomes its
// code page 437 byte, as the command line's do.
ShortString GetEnv(std::string_view name) {
  const std::wstring wide_name(name.begin(), name.end());
  std::wstring value(64, L'\0');
  for (;;) {
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    // Too small: n is the size needed, its end included.
    if (n >= value.size()) {
      value.resize(n);
      continue;
    }
    value.resize(n);
    break;
  }
  // The value is kept whole, as on other systems (environment.cc).
  return Cp437FromWide(value);
}

}  // namespace platform
