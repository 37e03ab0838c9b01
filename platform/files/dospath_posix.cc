#include "platform/files/dospath.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/process/environment.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// The names between separators, empty ones (doubled separators) left out.
std::vector<std::string> Components(std::string_view rest) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && IsSeparator(rest[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < rest.size() && !IsSeparator(rest[pos])) ++pos;
    if (pos > start) names.emplace_back(rest.substr(start, pos - start));
  }
  return names;
}

// The entry of `directory` that `name` stands for: itself when it exists as
// written, else the one entry equal to it but for case, else the name as
// written (none or several such entries).
std::string Resolve(const std::string& directory, const std::string& name) {
  std::error_code error;
  const fs::path here = directory.empty() ? fs::path(".") : fs::path(directory);
  if (name == "." || name == ".." || fs::exists(here / name, error)) {
    return name;
  }
  std::string found;
  int matches = 0;
  fs::directory_iterator it(here, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (SameIgnoringCase(entry, name)) {
      found = entry;
      ++matches;
    }
  }
  return matches == 1 ? found : name;
}

}  // namespace

std::string HostPathFromDos(std::string_view dos_name) {
  return HostPathFromDos(dos_name, {});
}

std::string HostPathFromDos(std::string_view dos_name,
                            std::string_view directory) {
  // DOS ends a name at its first NUL byte.
  dos_name = dos_name.substr(0, dos_name.find('\0'));

  // The directory reached so far; empty: the current one.
  std::string path(directory);
  std::string_view rest = dos_name;
  if (rest.size() >= 2 && rest[1] == ':' && IsLetter(rest[0])) {
    std::string variable = "NAMESMITH_DRIVE_";
    variable.push_back(AsciiUpper(rest[0]));
    const ShortString drive = GetEnv(variable);
    path = drive.empty() ? std::string(1, '/') : drive;
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsSeparator(rest[0])) {
    path.assign(1, '/');
  }

  for (const std::string& name : Components(rest)) {
    const std::string entry = Resolve(path, name);
    if (!path.empty() && path.back() != '/') path += '/';
    path += entry;
  }
  // A name that ends in a separator names a directory; keep it saying so.
  if (!rest.empty() && IsSeparator(rest.back()) && !path.empty() &&
      path.back() != '/') {
    path += '/';
  }
  return path;
}

}  // namespace platform
