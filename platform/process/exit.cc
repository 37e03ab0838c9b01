/*
 * Ends the process without running atexit handlers or static destructors, after a replaceable
 * hook.
 */
#include "platform/process/exit.h"

#include <cstdlib>

#include "platform/testing/seams.h"

namespace platform {
namespace {
void (*g_exit_for_testing)(int code) = nullptr;
}  // namespace

void ExitProcess(int code) {
  // A hook that returns falls through to the real exit.
  if (g_exit_for_testing != nullptr) g_exit_for_testing(code);
  std::_Exit(code & 255);
}

void SetExitForTesting(void (*exit)(int code)) { g_exit_for_testing = exit; }

}  // namespace platform
