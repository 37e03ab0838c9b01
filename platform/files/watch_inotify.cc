#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/watch.h"

namespace platform {

bool FileWatch::Start(const DosFile& file) {
  Stop();
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  // The open descriptor's own link names the file even where its path has
  // changed meanwhile, so the watch is on the file the pass has open.
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", file.fd);
  constexpr std::uint32_t kMask = IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE;
  if (::inotify_add_watch(fd, link, kMask) < 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

WatchNews FileWatch::Take() {
  WatchNews news;
  if (fd_ < 0) return news;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      if ((event.mask & IN_OPEN) != 0) news.opened = true;
      if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_Q_OVERFLOW)) != 0) {
        news.wrote = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
  return news;
}

void FileWatch::Stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
