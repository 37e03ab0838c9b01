// The program's signals on Windows: the console's control events. Ctrl+C and
// Ctrl+Break set the break flag; the closing of the console window or the
// end of the user's session is the hang-up.

#include "platform/process/signals.h"

#include <windows.h>

#include <csignal>

#include "platform/base/win32.h"
#include "platform/process/signals_win32.h"

namespace platform {
namespace {

HANDLE g_wake = nullptr;

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: g_break_signal = SIGINT; break;
    case CTRL_BREAK_EVENT: g_break_signal = SIGBREAK; break;
    default:
      // The window is closing, or the user logs off: the hang-up. Windows
      // ends the process once this handler returns, so it does not return;
      // the program ends on its own first, within the system's grace time.
      g_break_signal = kConsoleClosed;
      if (g_wake != nullptr) ::SetEvent(g_wake);
      ::Sleep(INFINITE);
  }
  if (g_wake != nullptr) ::SetEvent(g_wake);
  return TRUE;
}

}  // namespace

bool InstallSignalHandlers() {
  if (g_wake != nullptr) return true;
  g_wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnControl, TRUE);
  return g_wake != nullptr;
}

HANDLE SignalWakeEvent() { return g_wake; }

// There is no job control on Windows: nothing stops the program, and the
// console needs no undo from a signal's handler.
void SetTerminalUndo(void (*)(bool), void (*)()) {}
void SetBeforeStop(void (*)()) {}
void HoldStops() {}
void ReleaseStops() {}

}  // namespace platform
