// The input watch on Linux: a thread that waits on the terminal
// with an edge-triggered epoll, which wakes it once for each arrival of
// input however much of it waits unread, and counts with FIONREAD.
//
// Whether the terminal is the program's to count is told by the raw modes:
// the terminal handed back for a stop, or to the shell in the background,
// is counted by nobody here (the shell reads it then), and on the way back
// the log begins anew. The terminal's code tells of every change of the
// modes (ModesChanged), also from its signal handlers.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/base/clock.h"
#include "platform/process/signals_posix.h"
#include "platform/terminal/inputwatch.h"

namespace platform {
namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// Odd while the program's raw modes are in force.
std::atomic<unsigned> g_modes_epoch{0};
pthread_t g_thread;
bool g_running = false;
int g_epoll = -1;
int g_stop_read = -1, g_stop_write = -1;

void* Watch(void*) {
  epoll_event events[2];
  bool counted = true;
  for (;;) {
    int timeout = -1;
    const std::int64_t due = counted ? inputwatch::NextLookDueMs() : -1;
    if (due >= 0) {
      const std::int64_t left = due - MonotonicMs();
      // The clock's milliseconds are whole: one more is past the due time.
      timeout = left > 0 ? static_cast<int>(left) + 1 : 0;
    }
    const int ready = epoll_wait(g_epoll, events, 2, timeout);
    if (ready < 0 && errno != EINTR) return nullptr;
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.fd == g_stop_read) return nullptr;
    }
    counted = inputwatch::Look();
  }
}

void CloseAll() {
  for (int* fd : {&g_epoll, &g_stop_read, &g_stop_write}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace

void inputwatch::ModesChanged(bool raw) {
  const unsigned epoch = g_modes_epoch.load();
  if (((epoch & 1U) != 0) != raw) g_modes_epoch.store(epoch + 1);
}

bool inputwatch::CountQueued(std::size_t& queued, unsigned& epoch) {
  const unsigned before = g_modes_epoch.load();
  int count = 0;
  if (ioctl(STDIN_FILENO, FIONREAD, &count) == 0 && count > 0) {
    queued = static_cast<std::size_t>(count);
  }
  // Counted in the program's raw modes, with no change of them meanwhile:
  // a terminal in its canonical mode counts only whole lines.
  epoch = before;
  return (before & 1U) != 0 && g_modes_epoch.load() == before;
}

void inputwatch::Lock() { pthread_mutex_lock(&g_lock); }
void inputwatch::Unlock() { pthread_mutex_unlock(&g_lock); }

bool StartInputWatch() {
  if (g_running || isatty(STDIN_FILENO) != 1) return g_running;
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) return false;
  g_stop_read = stop[0];
  g_stop_write = stop[1];
  g_epoll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event input = {};
  input.events = EPOLLIN | EPOLLET;
  input.data.fd = STDIN_FILENO;
  epoll_event wake = {};
  wake.events = EPOLLIN;
  wake.data.fd = g_stop_read;
  if (g_epoll < 0 ||
      epoll_ctl(g_epoll, EPOLL_CTL_ADD, STDIN_FILENO, &input) != 0 ||
      epoll_ctl(g_epoll, EPOLL_CTL_ADD, g_stop_read, &wake) != 0) {
    CloseAll();
    return false;
  }
  // The thread takes no signal meant for the program; the faults of its own
  // code still end the program through their handlers.
  {
    const SignalsBlocked blocked{SignalsBlocked::AllButFaults{}};
    g_running = pthread_create(&g_thread, nullptr, Watch, nullptr) == 0;
  }
  if (!g_running) CloseAll();
  return g_running;
}

void StopInputWatch() {
  if (!g_running) return;
  const char byte = 1;
  while (write(g_stop_write, &byte, 1) < 0 && errno == EINTR) {
  }
  pthread_join(g_thread, nullptr);
  g_running = false;
  CloseAll();
}

bool InputWatched() { return g_running; }

}  // namespace platform
