// The flags the console reads, set by the system's signals or its control
// handler (signals_posix.cc, signals_win32.cc).

#include "platform/process/signals.h"

namespace platform {

volatile std::sig_atomic_t g_break_signal = 0;
volatile std::sig_atomic_t g_resize_signal = 0;
volatile std::sig_atomic_t g_continue_signal = 0;
volatile std::sig_atomic_t g_in_whole_store = 0;
volatile std::sig_atomic_t g_deferred_fatal = 0;

}  // namespace platform
