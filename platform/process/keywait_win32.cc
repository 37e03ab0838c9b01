// The key-wait notices on Windows: the variable names an inherited handle
// (its value in decimal) of the writing end of a pipe, which is put in
// no-wait mode so that a harness that stops reading never holds the
// program: a notice that finds the pipe full is dropped.

#include "platform/process/keywait.h"

#include <windows.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

HANDLE HandleOf(int value) {
  // A handle is passed between processes as its number.
  return reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<std::intptr_t>(value));
}

}  // namespace

int KeyWaitNoticeDescriptor(const char* value) {
  if (value == nullptr || *value == '\0') return -1;
  const char* end = value + std::strlen(value);
  int number = -1;
  const auto [rest, error] = std::from_chars(value, end, number);
  if (error != std::errc() || rest != end || number <= 0) return -1;
  const HANDLE handle = HandleOf(number);
  if (::GetFileType(handle) != FILE_TYPE_PIPE) return -1;
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!::SetNamedPipeHandleState(handle, &mode, nullptr, nullptr)) return -1;
  return number;
}

namespace {

int g_notice_handle = -1;

}  // namespace

void TakeKeyWaitNotices() {
  static const bool taken = [] {
    g_notice_handle =
        KeyWaitNoticeDescriptor(std::getenv("NAMESMITH_KEY_WAIT_FD"));
    return true;
  }();
  (void)taken;
}

void NoteKeyWait(bool begins) {
  if (g_notice_handle < 0) return;
  const DWORD saved = ::GetLastError();
  const char notice = begins ? 'w' : 'r';
  DWORD written = 0;
  ::WriteFile(HandleOf(g_notice_handle), &notice, 1, &written, nullptr);
  ::SetLastError(saved);
}

}  // namespace platform
