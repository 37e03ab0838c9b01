// The DOS name to host path mapping, over a scratch tree made at start:
//
//   ROOT/RA/CONFIG.RA  ROOT/RA/Users.bbs
//   ROOT/Twin/  ROOT/TWIN/        (differ only in case)
//   ROOT/Exact/FILE  ROOT/Exact/file  ROOT/Exact/File.txt
//   ROOT/Sub/Deep/x  ROOT/\x82lan/ (a code page 437 letter)
//
// with NAMESMITH_DRIVE_C=ROOT and NAMESMITH_DRIVE_D=ROOT/Sub/, the current
// directory ROOT during each call, and every other drive variable unset.
//
// For any name: no crash and no NUL byte in the result. For a name without
// a NUL byte, the result is the starting directory (drive directory, "/" or
// the current one) followed by the name's components in order, each equal
// to the one written but for ASCII case; within the scratch tree each one is
// the name as written when that exists, else the one entry equal to it but
// for case, else the name as written. A name on drive C or D without "." or
// ".." components stays inside ROOT; a name with neither a drive nor a
// leading separator maps to a relative path.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/dospath.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string root;      // the scratch tree, no trailing slash
std::string home_dir;  // the current directory outside the calls
// Each directory of the tree (relative to the root, "" for the root) and
// its entries.
std::map<std::string, std::vector<std::string>> tree;

void RemoveTree() {
  std::error_code error;
  if (!root.empty()) fs::remove_all(root, error);
}

void MakeTree() {
  const char* temp = std::getenv("TMPDIR");
  std::string pattern = std::string(temp != nullptr && *temp ? temp : "/tmp") +
                        "/namesmith_dospath_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  root = pattern;
  std::atexit(RemoveTree);
  const char* files[] = {"RA/CONFIG.RA", "RA/Users.bbs",   "Exact/FILE",
                         "Exact/file",   "Exact/File.txt", "Sub/Deep/x"};
  const char* directories[] = {"Twin", "TWIN", "\x82lan"};
  for (const char* file : files) {
    const fs::path path = fs::path(root) / file;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  for (const char* directory : directories) {
    fs::create_directories(fs::path(root) / directory);
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path relative = fs::relative(entry.path(), root);
    std::string parent = relative.parent_path().string();
    tree[parent].push_back(relative.filename().string());
    if (entry.is_directory()) tree[relative.string()];
  }
  setenv("NAMESMITH_DRIVE_C", root.c_str(), 1);
  setenv("NAMESMITH_DRIVE_D", (root + "/Sub/").c_str(), 1);
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    if (drive == 'C' || drive == 'D') continue;
    unsetenv(("NAMESMITH_DRIVE_" + std::string(1, drive)).c_str());
  }
  home_dir = fs::current_path().string();
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
char Upper(char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

bool SameButCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> names;
  std::string name;
  for (const char c : text) {
    if (IsSeparator(c)) {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

// What the tree says a name stands for in the directory `at` (relative to
// the root): nothing exists below a file or a missing directory.
std::string InTree(const std::string& at, const std::string& name) {
  const auto directory = tree.find(at);
  if (directory == tree.end()) return name;
  std::string found;
  int matches = 0;
  for (const std::string& entry : directory->second) {
    if (entry == name) return name;
    if (SameButCase(entry, name)) {
      found = entry;
      ++matches;
    }
  }
  return matches == 1 ? found : name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (chdir(root.c_str()) != 0) std::abort();
  const std::string path = platform::HostPathFromDos(name);
  if (chdir(home_dir.c_str()) != 0) std::abort();

  Check(path.find('\0') == std::string::npos);
  if (name.find('\0') != std::string_view::npos) return 0;

  // Where the name starts, and where that is in the tree.
  std::string_view rest = name;
  std::string start;
  std::string at;
  bool in_tree = false;
  if (rest.size() >= 2 && rest[1] == ':' && IsLetter(rest[0])) {
    const char drive = Upper(rest[0]);
    start = drive == 'C' ? root : drive == 'D' ? root + "/Sub/" : "/";
    at = drive == 'D' ? "Sub" : "";
    in_tree = drive == 'C' || drive == 'D';
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsSeparator(rest[0])) {
    start = "/";
  } else {
    in_tree = true;  // the current directory is the root
  }

  Check(path.compare(0, start.size(), start) == 0);
  std::string_view mapped = std::string_view(path).substr(start.size());
  if (!start.empty() && start.back() != '/') {
    // The drive directory itself, or a component below it.
    Check(mapped.empty() || mapped[0] == '/');
  } else if (start.empty()) {
    Check(mapped.empty() || mapped[0] != '/');
  }
  const std::vector<std::string> written = Split(rest);
  const std::vector<std::string> got = Split(mapped);
  Check(got.size() == written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    Check(SameButCase(got[i], written[i]));
    if (written[i] == "." || written[i] == "..") {
      Check(got[i] == written[i]);
      in_tree = false;  // the walk leaves the modelled directories
      continue;
    }
    if (in_tree) Check(got[i] == InTree(at, written[i]));
    at = at.empty() ? got[i] : at + "/" + got[i];
  }
  // Without "." or "..", a name in the tree stays in the tree.
  if (in_tree && !start.empty()) {
    Check(path == root || path.compare(0, root.size() + 1, root + "/") == 0);
  }
  return 0;
}
