/*
 * Checks the descriptor named in the environment once, keeps it, and writes one byte to it as each
 * key wait begins or ends. Until TakeKeyWaitNotices has stored a usable one, NoteKeyWait does
 * nothing.
 */
#include "platform/process/keywait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace platform {

int KeyWaitNoticeDescriptor(const char* value) {
  if (value == nullptr || *value == '\0') return -1;
  const char* end = value + std::strlen(value);
  int fd = -1;
  const auto [rest, error] = std::from_chars(value, end, fd);
  // The whole string must be the number: "7x" leaves rest short of end, and "-1" parses but is
  // negative.
  if (error != std::errc() || rest != end || fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return -1;
  // A harness that stops reading must never hold the program: a notice
  // that finds the pipe full is dropped.
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  return fd;
}

namespace {

int g_notice_fd = -1;

}  // namespace

void TakeKeyWaitNotices() {
  static const bool taken = [] {
    g_notice_fd = KeyWaitNoticeDescriptor(std::getenv("NAMESMITH_KEY_WAIT_FD"));
    return true;
  }();
  (void)taken;
}

void NoteKeyWait(bool begins) {
  if (g_notice_fd < 0) return;
  const int saved = errno;
  const char notice = begins ? 'w' : 'r';
  // Only an interrupted write is retried; EAGAIN from a full pipe ends the loop.
  while (::write(g_notice_fd, &notice, 1) < 0 && errno == EINTR) {
  }
  errno = saved;
}

}  // namespace platform
