// The two full screens of stylebatch: the usage screen and the closing
// screen. Neither returns: the usage screen leads to the closing screen, and
// the closing screen ends the program with exit code 251.
#pragma once

[[noreturn]] void ShowUsage();
[[noreturn]] void ShowClosing();
