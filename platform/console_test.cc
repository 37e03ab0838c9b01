// The console as a whole, in a child process whose standard output is a pipe
// (so the console writes its transcript) and whose input is given bytes.

#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <functional>
#include <string>

#include "platform/dos.h"
#include "platform/render.h"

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
                   bool close_output = false,
                   const Charset& charset = Utf8Charset()) {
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
    ConsoleStart(charset);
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
    Write(INT64_MIN);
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
  // The clear keeps the first row's text; "b" written over "a" keeps "a";
  // code 10 goes down a row in the same column.
  EXPECT_EQ(o.output,
            "Hello-420-9223372036854775808 x\na\nb\n c\xc3\xa9\xe2\x98\xba\n");
}

TEST(ConsoleTest, TranscriptIsTheRowsAsTheScreenShowedThem) {
  const Outcome o = RunConsole("k", [] {
    Write("ab");
    Write("cd");          // goes on where "ab" ended: the same row
    MoveCursor(2, 2);
    Write("ef");
    MoveCursor(2, 2);
    Write("gh");          // over "ef", as a progress count is: "ef" is kept
    SetWindow(1, 5, 3, 6);
    Write("ijkl");        // runs on inside the window: still one text
    ReadKey();            // the screen so far, blank rows between included
    ClearWindow();        // nothing lost that was not written already
    Write("m");
    Halt(251);
  });
  EXPECT_EQ(o.output, " ef\nabcd\n gh\n\n\nijkl\nm\n");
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

TEST(ConsoleTest, KeysAndTranscriptInASingleByteSet) {
  // é typed as one Latin-1 byte is code 130, and goes out as that byte.
  const Outcome o = RunConsole("\xe9", [] {
    const int key = ReadKey();
    Write(std::int64_t{key});
    Write(std::string(1, static_cast<char>(key)));
    WriteLine("\xC9");
    Halt(251);
  }, false, *CharsetByName("ISO-8859-1"));
  EXPECT_EQ(o.output, "130\xE9+\n");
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

// Runs body in a child after ConsoleStart with its output on a pipe that
// nobody reads (until the child has ended) and returns the exit code, or -1
// when the child had not ended `limit_ms` after `signal_after_ms`, when it
// was sent SIGTERM (0: no signal).
int RunUnread(const std::function<void()>& body, int signal_after_ms,
              int limit_ms) {
  int out[2];
  if (pipe(out) != 0) return -2;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    ConsoleStart();
    body();
    Halt(0);
  }
  close(out[1]);
  if (signal_after_ms > 0) {
    usleep(static_cast<useconds_t>(signal_after_ms) * 1000);
    kill(pid, SIGTERM);
  }
  int status = 0;
  int waited_ms = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (waited_ms >= limit_ms) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(out[0]);
      return -1;
    }
    usleep(10 * 1000);
    waited_ms += 10;
  }
  close(out[0]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(ConsoleTest, OutputThatIsNotReadNeverHoldsAStretchWithoutWaits) {
  // Far more than a pipe holds, written inside a stretch that must not
  // wait: every write returns. (Leaving the stretch may wait for the reader.)
  const int code = RunUnread(
      [] {
        NoOutputWait no_wait;
        for (int i = 0; i < 20000; ++i) WriteLine("a line of the transcript");
        std::raise(SIGUSR1);  // never reached if a write waited
      },
      0, 3000);
  EXPECT_EQ(code, 1000 + SIGUSR1);
}

TEST(ConsoleTest, TerminationEndsAProgramWhoseOutputIsNotRead) {
  // Blocked writing to a pipe that nobody reads, at a key wait and at the
  // end: SIGTERM ends it within the bound, with 255.
  const struct {
    const char* name;
    std::function<void()> body;
  } kCases[] = {
      {"waiting to show the screen before a key",
       [] {
         for (int i = 0; i < 20000; ++i) WriteLine("a line of the transcript");
         ReadKey();
       }},
      {"at a normal end",
       [] {
         for (int i = 0; i < 20000; ++i) WriteLine("a line of the transcript");
         Halt(251);
       }},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RunUnread(c.body, 300, 2000), 255) << c.name;
  }
}

TEST(ConsoleTest, AStopDuringAStretchWithoutWaitsComesWhenItEnds) {
  // A stop inside the stretch (where a pass holds its lock) waits for the
  // stretch's end: the child stops only after it has said it left it.
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    setpgid(0, 0);  // a group of its own, with its parent outside: stoppable
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    ConsoleStart();
    {
      NoOutputWait no_wait;
      std::raise(SIGTSTP);
      if (write(said[1], "in", 2) != 2) Halt(2);
    }
    if (write(said[1], "|out", 4) != 4) Halt(2);
    Halt(0);
  }
  close(said[1]);
  fcntl(said[0], F_SETFL, O_NONBLOCK);  // a child stopped too early said nothing
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  char buffer[16] = {};
  EXPECT_EQ(read(said[0], buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "in");
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(read(said[0], buffer, sizeof buffer), 0);
  close(said[0]);
}

// Reads the pseudo-terminal's output until it holds `marker` or a second
// passes.
bool ReadUntil(int master, std::string& output, std::string_view marker) {
  while (output.find(marker) == std::string::npos) {
    pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 1000) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

TEST(ConsoleTest, OnATerminalTakesRawKeysAndHandsTheModesBack) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave_name = ptsname(master);
  const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    // Its own session with the terminal as controlling terminal, so that
    // Ctrl+C typed there becomes SIGINT for it.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    ConsoleStart();
    // Earlier tests in this binary may have left a narrow window behind.
    SetWindow(1, 1, 80, 25);
    ClearWindow();
    Write("ready");
    Write(std::int64_t{ReadKey()});
    ReadKey();
    Halt(0);
  }
  std::string output;
  ASSERT_TRUE(ReadUntil(master, output, "ready"));
  termios raw;
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u);
  EXPECT_EQ(raw.c_cc[VINTR], 3);
  EXPECT_EQ(raw.c_cc[VSUSP], 26);  // Ctrl+Z suspends
  EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);

  // Keys come without waiting for a line: Ctrl+Backslash is a key, 28.
  ASSERT_EQ(write(master, "\x1c", 1), 1);
  EXPECT_TRUE(ReadUntil(master, output, "28"));
  ASSERT_EQ(write(master, "\x03", 1), 1);
  EXPECT_TRUE(ReadUntil(master, output, "^C"));
  EXPECT_TRUE(ReadUntil(master, output, Renderer::LeaveSequence()));
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(output.find(Renderer::EnterSequence()), 0u);

  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
  close(slave);
  close(master);
}

}  // namespace
}  // namespace platform
