#include "platform/dos.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/console.h"
#include "platform/errorline.h"

namespace platform {

namespace {

std::vector<ShortString> parameters;

bool IsSeparator(unsigned char c) { return c <= 32; }

}  // namespace

void SetCommandLine(int argc, char** argv) {
  // The program as it was run is the name its error line goes by.
  if (argc > 0 && argv[0] != nullptr) {
    const std::string_view run_as = argv[0];
    SetProgramName(run_as.substr(run_as.rfind('/') + 1));
  }
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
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
  // A standard descriptor that was closed would be handed to the next file
  // or pipe opened, and the key read or the screen would then use that
  // instead. Each closed one is pointed at /dev/null: no input (a key wait
  // ends as at the end of input) and no output.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) ::close(opened);
    }
  }
  SetCommandLine(argc, argv);
  // The character set is settled before anything is shown or opened: a name
  // the console cannot send in is an error of the set-up, not of the run.
  std::string unknown;
  const auto charset = CharsetFromEnvironment(unknown);
  if (!charset) {
    // Nothing is on the screen: the line goes to standard error wherever
    // it is, the terminal included.
    std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    program = program.substr(program.rfind('/') + 1);
    std::string line = ErrorLine(
        program,
        {{"NAMESMITH_CHARSET=" + unknown,
          "not a character set known here (UTF-8, ASCII, ISO-8859-1, "
          "ISO-8859-2, ISO-8859-5, ISO-8859-15, CP1250, CP1251, CP1252, "
          "KOI8-R, KOI8-U, CP437, CP850, CP866)"}},
        kBadCharset);
    line += '\n';
    [[maybe_unused]] const auto written =
        ::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(kBadCharset);
  }
  ConsoleStart(**charset);
}

void PrintLineAndEnd(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      const int error = n < 0 ? errno : EIO;
      const int code = DosErrorFromErrno(error);
      NoteOutputFailure(code, error);
      TellWhy(code);
      ::_exit(code);
    }
  }
  ::_exit(0);
}

}  // namespace platform
