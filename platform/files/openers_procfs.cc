#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files/openers.h"

namespace platform {
namespace {

// The command names of these programs: each follows the lock protocol, so
// a pass may go on beside one of them under its locks alone.
constexpr const char* kOurCommands[] = {"stylebatch", "stylebrowse",
                                        "styleundo"};

// The text of a small file of /proc, as far as it can be read: an entry
// that vanishes (the process closed the descriptor, or ended) between the
// listing and the read gives what was read before, often nothing. Never
// more than a page.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.assign(buffer, got);
  return text;
}

// Whether the descriptor's flags in /proc allow writing; a descriptor whose
// flags cannot be read is taken to write.
bool DescriptorWrites(const std::string& process, const char* fd) {
  const std::string info = ReadSmallFile(process + "/fdinfo/" + fd);
  const std::size_t at = info.find("flags:");
  if (at == std::string::npos) return true;
  const long flags = std::strtol(info.c_str() + at + 6, nullptr, 8);
  return (flags & O_ACCMODE) != O_RDONLY;
}

bool IsOurCommand(const std::string& command) {
  for (const char* ours : kOurCommands) {
    if (command == ours) return true;
  }
  return false;
}

}  // namespace

std::vector<Opener> OtherOpeners(int fd) {
  std::vector<Opener> found;
  struct stat target {};
  if (::fstat(fd, &target) != 0) return found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  const long self = static_cast<long>(::getpid());
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string process = std::string("/proc/") + entry->d_name;
    // A process that ended meanwhile, or one this user may not look into,
    // is not seen.
    const int fds =
        ::open((process + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) continue;
    DIR* descriptors = ::fdopendir(fds);
    if (descriptors == nullptr) {
      ::close(fds);
      continue;
    }
    Opener opener;
    bool has_it = false;
    while (const dirent* entry_fd = ::readdir(descriptors)) {
      if (entry_fd->d_name[0] == '.') continue;
      struct stat info {};
      if (::fstatat(fds, entry_fd->d_name, &info, 0) != 0) continue;
      if (info.st_dev != target.st_dev || info.st_ino != target.st_ino) {
        continue;
      }
      has_it = true;
      if (DescriptorWrites(process, entry_fd->d_name)) opener.writes = true;
    }
    ::closedir(descriptors);
    if (!has_it) continue;
    opener.pid = static_cast<int>(pid);
    opener.command = ReadSmallFile(process + "/comm");
    while (!opener.command.empty() && opener.command.back() == '\n') {
      opener.command.pop_back();
    }
    opener.ours = IsOurCommand(opener.command);
    found.push_back(std::move(opener));
  }
  ::closedir(proc);
  return found;
}

}  // namespace platform
