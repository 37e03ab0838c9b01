// The console as a whole, in a child process whose standard output is a pipe
// (so the console writes its transcript) and whose input is given bytes.

#include "platform/console.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>

#include "platform/dos.h"

namespace platform {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string output;
};

// Runs body in a child after ConsoleStart, with `input` on standard input
// (nullptr: /dev/null). The body ends the program itself; a body that
// returns ends with Halt(0). A close_output child has no reader on its
// output at all.
Outcome RunConsole(const char* input, const std::function<void()>& body,
                   bool close_output = false) {
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return {};
  if (input != nullptr) {
    // Small inputs fit the pipe, so writing before the fork cannot block.
    const std::string bytes = input;
    if (write(in[1], bytes.data(), bytes.size()) !=
        static_cast<ssize_t>(bytes.size())) {
      return {};
    }
  }
  close(in[1]);
  if (close_output) close(out[0]);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);  // a console that waits forever fails the test, not the run
    if (input != nullptr) {
      dup2(in[0], STDIN_FILENO);
    } else {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
    }
    dup2(out[1], STDOUT_FILENO);
    close(out[1]);
    if (!close_output) close(out[0]);
    ConsoleStart();
    body();
    Halt(0);
  }
  close(in[0]);
  close(out[1]);
  Outcome outcome;
  if (!close_output) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
      outcome.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status)
                                        : 1000 + WTERMSIG(status);
  return outcome;
}

TEST(ConsoleTest, TranscriptHoldsTextsAndLineEndsOnly) {
  const Outcome o = RunConsole(nullptr, [] {
    Write("Hello");
    Write(std::int64_t{-42});
    Write(std::int64_t{0});
    WriteLine(" x");
    SetTextColour(14);
    SetBackground(1);
    MoveCursor(5, 5);
    ClearToEndOfRow();
    ClearWindow();
    SetCursorShape(32, 0);
    Write("a\r\x07\bb\nc\x82\x01");
    WriteLine();
    Halt(251);
  });
  EXPECT_EQ(o.exit_code, 251);
  EXPECT_EQ(o.output, "Hello-420 x\nab\nc\xc3\xa9\xe2\x98\xba\n");
}

TEST(ConsoleTest, KeysFromAPipeThenItsEndActsAsCtrlBreak) {
  const Outcome o = RunConsole("a\x1b[A\xc3\xa9\r", [] {
    Write("keys:");
    for (;;) {
      Write(" ");
      Write(std::int64_t{ReadKey()});
    }
  });
  EXPECT_EQ(o.exit_code, 255);
  EXPECT_EQ(o.output, "keys: 97 0 72 130 13 ^C\n");
}

TEST(ConsoleTest, CtrlBreakEndsTheProgramWith255) {
  const struct {
    const char* name;
    const char* input;
    std::function<void()> body;
    std::string output;
  } kCases[] = {
      {"end of /dev/null", nullptr, [] { Write("ask"); ReadKey(); },
       "ask^C\n"},
      {"ctrl+C byte in input discards the keys before it", "yy\x03n",
       [] { Write("ask"); ReadKey(); Write("never"); }, "ask^C\n"},
      {"SIGTERM acted on at the next write", nullptr,
       [] { Write("a"); raise(SIGTERM); Write("never"); }, "a^C\n"},
      {"SIGINT acted on at the next key read", "k",
       [] { raise(SIGINT); ReadKey(); }, "^C\n"},
      {"SIGHUP acted on at the next line", nullptr,
       [] { raise(SIGHUP); WriteLine("never"); }, "^C\n"},
  };
  for (const auto& c : kCases) {
    const Outcome o = RunConsole(c.input, c.body);
    EXPECT_EQ(o.exit_code, 255) << c.name;
    EXPECT_EQ(o.output, c.output) << c.name;
  }
}

TEST(ConsoleTest, FailedOutputIsARuntimeErrorWithTheSystemCode) {
  // The write before the key wait meets a pipe nobody reads: EPIPE.
  const Outcome o = RunConsole(
      "k", [] { Write("lost"); ReadKey(); Halt(0); }, true);
  EXPECT_EQ(o.exit_code, DosErrorFromErrno(EPIPE) & 255);
  EXPECT_NE(o.exit_code, 0);
}

}  // namespace
}  // namespace platform
