// The console operations that the DOS exit path and runtime error report
// use, for programs that have no screen: the report line goes to stderr.
#include <cstdio>
#include <string_view>

#include "platform/console.h"

namespace platform {
namespace {
int column = 1;
}  // namespace

void ConsoleStart() {}
void ConsoleShutdown() {}
int CursorColumn() { return column; }

void WriteLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  column = 1;
}

}  // namespace platform
