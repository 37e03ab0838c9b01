#include "platform/process/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc > 0 ? argc : 1));
  for (int i = 0; i < argc; ++i) {
    arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  if (arguments.empty()) arguments.emplace_back();
  arguments[0].erase(0, arguments[0].rfind('/') + 1);
  return arguments;
}

void KeepStandardStreams() {
  // A standard descriptor that was closed would be handed to the next file
  // or pipe opened, and the key read or the screen would then use that
  // instead. Each closed one is pointed at /dev/null: no input (a key wait
  // ends as at the end of input) and no output.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) ::close(opened);
    }
  }
}

int WriteWhole(int stream, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(stream, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

}  // namespace platform
