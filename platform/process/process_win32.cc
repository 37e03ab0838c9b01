#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>

#include "platform/base/win32.h"
#include "platform/process/process.h"

namespace platform {
namespace {

// "C:\BBS\stylebatch.exe" goes by "stylebatch", as on other systems.
std::string BareName(std::string name) {
  name.erase(0, name.find_last_of("\\/") + 1);
  if (name.size() > 4) {
    std::string suffix = name.substr(name.size() - 4);
    for (char& c : suffix) c = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (suffix == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  // main's own arguments come from the wide command line; any others (a
  // test's) are taken as they are.
  int count = 0;
  wchar_t** wide = argv == __argv
                       ? ::CommandLineToArgvW(::GetCommandLineW(), &count)
                       : nullptr;
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) arguments.push_back(Cp437FromWide(wide[i]));
    ::LocalFree(wide);
  } else {
    for (int i = 0; i < argc; ++i) {
      arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
  }
  if (arguments.empty()) arguments.emplace_back();
  arguments[0] = BareName(arguments[0]);
  return arguments;
}

// A missing standard handle stays missing: the console and the reason line
// look for each handle by its number, and a file opened later never takes
// its place.
void KeepStandardStreams() {}

int WriteWhole(int stream, std::string_view bytes) {
  const HANDLE handle =
      ::GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  // No handle is no output, as /dev/null is on other systems.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &n,
                     nullptr)) {
      return ErrnoFromWindows(::GetLastError());
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(n);
  }
  return 0;
}

}  // namespace platform
