#include "platform/console/dos.h"

#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/files/sharedfile.h"
#include "platform/process/errorline.h"
#include "platform/process/exit.h"
#include "platform/process/keywait.h"
#include "platform/process/process.h"
#include "platform/process/signals.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/terminal.h"

namespace platform {

namespace {

std::vector<ShortString> parameters;

bool IsSeparator(unsigned char c) { return c <= 32; }

}  // namespace

void SetCommandLine(int argc, char** argv) {
  const std::vector<std::string> arguments = ProgramArguments(argc, argv);
  // The program as it was run is the name its error line goes by.
  if (argc > 0 && argv[0] != nullptr) SetProgramName(arguments[0]);
  std::string line;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) line += ' ';
    line += arguments[i];
  }
  parameters.clear();
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && IsSeparator(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !IsSeparator(line[pos])) ++pos;
    if (pos > start) {
      parameters.push_back(
          MakeShortString(std::string_view(line).substr(start, pos - start)));
    }
  }
}

int ParamCount() { return static_cast<int>(parameters.size()); }

ShortString ParamStr(int index) {
  if (index < 1 || index > ParamCount()) return {};
  return parameters[index - 1];
}

void StartProgram(int argc, char** argv) {
  // Before anything is opened: the test harness's notices of the key waits.
  TakeKeyWaitNotices();
  KeepStandardStreams();
  SetCommandLine(argc, argv);
  // The character set is settled before anything is shown or opened: a name
  // the console cannot send in is an error of the set-up, not of the run.
  std::string unknown;
  const auto charset = CharsetFromEnvironment(unknown);
  if (!charset) {
    // Nothing is on the screen: the line goes to standard error wherever
    // it is, the terminal included.
    std::string line = ErrorLine(
        ProgramArguments(argc, argv)[0],
        {{"NAMESMITH_CHARSET=" + unknown,
          "not a character set known here (UTF-8, ASCII, ISO-8859-1, "
          "ISO-8859-2, ISO-8859-5, ISO-8859-15, CP1250, CP1251, CP1252, "
          "KOI8-R, KOI8-U, CP437, CP850, CP866)"}},
        kBadCharset);
    line += '\n';
    WriteWhole(2, line);
    ExitProcess(kBadCharset);
  }
  // Every signal has its handler before the console takes the terminal,
  // and the mapped windows' bus errors their taker: one that comes while
  // the terminal is in raw mode always hands it back.
  InstallSignalHandlers();
  TakeWindowFaults();
  ConsoleStart(ScreenCharset(**charset));
}

void PrintLineAndEnd(std::string_view line) {
  std::string text(line);
  text += '\n';
  const int error = WriteWhole(1, text);
  if (error != 0) {
    const int code = DosErrorFromErrno(error);
    TellWhy(code, {OutputFailure(error)});
    ExitProcess(code);
  }
  ExitProcess(0);
}

}  // namespace platform
