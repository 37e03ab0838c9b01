// The Windows side of the input watch: a thread that waits on the console's
// input handle while nothing waits unread, and looks every millisecond
// while something does (the handle stays signalled then, so it tells of no
// new arrival). The count is the console's own (terminal_win32.cc: the
// bytes of the key events waiting in the console and those taken off it
// but not yet read). A millisecond timer resolution is asked for while the
// thread runs, so that a wait of 1 ms is one.

#include "platform/terminal/inputwatch.h"

#include <windows.h>
// timeBeginPeriod, which needs the types windows.h names first.
#include <timeapi.h>

#include "platform/base/clock.h"

namespace platform {
namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
HANDLE g_thread = nullptr;
HANDLE g_stop = nullptr;
HANDLE g_input = nullptr;

DWORD WINAPI Watch(void*) {
  for (;;) {
    const std::int64_t due = inputwatch::NextLookDueMs();
    DWORD timeout = INFINITE;
    if (due >= 0) {
      const std::int64_t left = due - MonotonicMs();
      timeout = left > 0 ? static_cast<DWORD>(left) + 1 : 0;
    }
    DWORD ready;
    if (::WaitForSingleObject(g_input, 0) == WAIT_OBJECT_0) {
      ready = ::WaitForSingleObject(g_stop, timeout < 1 ? timeout : 1);
    } else {
      const HANDLE handles[2] = {g_stop, g_input};
      ready = ::WaitForMultipleObjects(2, handles, FALSE, timeout);
    }
    if (ready == WAIT_OBJECT_0 || ready == WAIT_FAILED) return 0;
    inputwatch::Look();
  }
}

}  // namespace

void inputwatch::Lock() { ::AcquireSRWLockExclusive(&g_lock); }
void inputwatch::Unlock() { ::ReleaseSRWLockExclusive(&g_lock); }

bool StartInputWatch() {
  if (g_thread != nullptr) return true;
  g_input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(g_input, &mode)) return false;
  g_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_stop == nullptr) return false;
  ::timeBeginPeriod(1);
  g_thread = ::CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr);
  if (g_thread == nullptr) {
    ::timeEndPeriod(1);
    ::CloseHandle(g_stop);
    g_stop = nullptr;
    return false;
  }
  return true;
}

void StopInputWatch() {
  if (g_thread == nullptr) return;
  ::SetEvent(g_stop);
  ::WaitForSingleObject(g_thread, INFINITE);
  ::CloseHandle(g_thread);
  ::CloseHandle(g_stop);
  g_thread = g_stop = nullptr;
  ::timeEndPeriod(1);
}

bool InputWatched() { return g_thread != nullptr; }

}  // namespace platform
