// keycodes: a test tool built for both systems that shows the codes of the
// keys typed, as the programs' key read gives them, so that the same keys
// typed into both builds can be compared code for code: each key gets a row
// of its own, "N: CODE", or "N: 0,CODE" for a key without a character,
// where N counts the keys; the screen scrolls. Enter ends it.

#include "platform/console/console.h"
#include "platform/console/dos.h"

int main(int argc, char** argv) {
  platform::SetCommandLine(argc, argv);
  platform::StartProgram(argc, argv);
  platform::ClearWindow();
  platform::WriteLine("keys");
  for (int count = 1;; ++count) {
    const int code = platform::ReadKey();
    if (code == 13) break;
    const int second = code == 0 ? platform::ReadKey() : -1;
    platform::Write(count);
    platform::Write(": ");
    platform::Write(code);
    if (second >= 0) {
      platform::Write(",");
      platform::Write(second);
    }
    platform::WriteLine();
  }
  platform::End({});
}
