/*
 * Runs the registered steps, settles the exit code, has a failure told and leaves through _exit,
 * which skips atexit handlers and static destructors.
 */
#include "platform/exit.h"

#include <unistd.h>

#include "platform/doscodes.h"
#include "platform/errorline.h"

namespace platform {

namespace {
constexpr int kMaxHaltSteps = 8;
void (*halt_steps[kMaxHaltSteps])() = {};
int halt_step_count = 0;
int failed_normal_end = 0;
}  // namespace

void AtHalt(void (*step)()) {
  for (int i = 0; i < halt_step_count; ++i) {
    // A step registered again keeps its first place in the order.
    if (halt_steps[i] == step) return;
  }
  if (halt_step_count < kMaxHaltSteps) halt_steps[halt_step_count++] = step;
}

void Halt(int code) {
  // Halt reached again from within a step or the console's shutdown ends at
  // once.
  static bool halting = false;
  if (!halting) {
    halting = true;
    for (int i = halt_step_count - 1; i >= 0; --i) halt_steps[i]();
    // Checked only after the loop, because a step may have called FailNormalEnd during it.
    if (code == kNormalEnd && failed_normal_end != 0) code = failed_normal_end;
    if (code != kNormalEnd) TellWhy(code);
  }
  ::_exit(code & 255);
}

void FailNormalEnd(int code) { failed_normal_end = code; }

}  // namespace platform
