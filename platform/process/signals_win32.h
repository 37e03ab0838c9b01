// What the Windows files of the platform take from the signals' owner
// (signals.h). Windows builds only.
#pragma once

#include <windows.h>

namespace platform {

// The event the control handler sets with the break flag, so that a key
// wait wakes; null before InstallSignalHandlers.
HANDLE SignalWakeEvent();

}  // namespace platform
