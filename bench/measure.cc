// measure: runs a program and reports what it cost, as one line
// "STATUS WALL_SECONDS MAXRSS_KIB USER_SECONDS SYSTEM_SECONDS" on the file
// descriptor given.
//
//   measure FD PROGRAM [ARGS...]
//
// The peak memory the kernel reports for a child also counts the memory of
// the process it was forked from, so a child forked by a large driver (a
// Python interpreter) shows the driver's size. Forked from this small
// program instead, the figure is the program's own, plus this program's
// few pages.

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure FD PROGRAM [ARGS...]\n");
    return 2;
  }
  const int report = std::atoi(argv[1]);
  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    close(report);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 127;
  const double wall = Now() - start;
  dprintf(report, "%d %.6f %ld %.6f %.6f\n", status, wall, usage.ru_maxrss,
          Seconds(usage.ru_utime), Seconds(usage.ru_stime));
  close(report);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
