// The console as a whole: in this process on an in-memory terminal with
// scripted input and a clock of its own where the console's own decisions
// are tested (the program's end comes back to the test as a throw, through
// the exit seam of exit.h), and in a child process on pipes and a
// pseudo-terminal for what only the system shows (signals, raw modes,
// stops).

#include "platform/console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/console/dos.h"
#include "platform/files/lease.h"
#include "platform/files/sharedfile.h"
#include "platform/files/sharedpass.h"
#include "platform/process/errorline.h"
#include "platform/process/signals.h"
#include "platform/terminal/render.h"
#include "platform/terminal/terminal.h"
#include "platform/testing/test_support.h"

namespace platform {
namespace {

using test_support::CapturedStandardError;
using test_support::TempDir;
using test_support::WriteFile;

// A terminal in memory. Input comes as scripted events, each at a time on
// the terminal's own clock: bytes, or a signal (as its handler would have
// set the console's flags). The clock moves only when the console waits, by
// as long as it waits, so timings are exact and take no time. The output
// takes at most `room` bytes in all (a reader that stops reading); a wait
// for output or input that nothing scripted would end ends the program with
// kWaitedForever.
class MemoryTerminal final : public TerminalIo {
 public:
  static constexpr int kWaitedForever = 77;
  struct Event {
    std::int64_t at_ms;
    std::string bytes;
    // SIGINT, SIGTERM or SIGHUP: Ctrl+Break; SIGWINCH: a resize to
    // `columns`; SIGCONT: the program is in the foreground again.
    int signal = 0;
    int columns = kScreenColumns;
  };

  Output output = Output::kFile;
  std::vector<Event> input;
  bool input_ends = true;  // after the last event, the end of input
  // Input from a keyboard, where keys are typed one by one; else a pipe.
  bool keyboard = false;
  std::size_t room = SIZE_MAX;
  int write_error = 0;  // errno every write fails with
  std::string taken;    // what the output took
  std::int64_t now_ms = 0;
  bool taken_over = false, handed_back = false;
  bool foreground = true;  // the program is in the terminal's foreground
  int retaken = 0;         // Retake calls
  std::int64_t handed_back_ms = -1;  // the clock at the hand-back
  // Called at the hand-back, to look at what the end has done by then.
  std::function<void()> at_hand_back;

  int WriteSome(std::string_view bytes, std::size_t& written) override {
    written = 0;
    if (write_error != 0) return write_error;
    written = std::min(bytes.size(), room);
    room -= written;
    taken.append(bytes.substr(0, written));
    return 0;
  }
  WaitResult WaitWritable(int timeout_ms) override {
    if (room > 0) return WaitResult::kReady;
    return Wait(timeout_ms) ? WaitResult::kSignal : WaitResult::kTimeout;
  }
  // Each event's bytes came at its time, and nothing before them since the
  // event before: the looks of a terminal that sees everything at once.
  ReadResult Read(std::string& bytes, int timeout_ms, std::size_t most,
                  Arrival& arrival) override {
    const ReadResult result = AwaitInput(timeout_ms);
    arrival.by_ms = arrival.quiet_ms = now_ms;
    if (result != ReadResult::kBytes) return result;
    arrival.by_ms = arrival.quiet_ms = input[next_].at_ms;
    const std::string& event = input[next_].bytes;
    const std::size_t count = std::min(most, event.size() - offset_);
    bytes += event.substr(offset_, count);
    offset_ += count;
    if (offset_ == event.size()) ++next_, offset_ = 0;
    return ReadResult::kBytes;
  }
  ReadResult AwaitInput(int timeout_ms) override {
    if (next_ < input.size() && input[next_].signal == 0 &&
        (timeout_ms < 0 || input[next_].at_ms <= now_ms + timeout_ms)) {
      now_ms = std::max(now_ms, input[next_].at_ms);
      return ReadResult::kBytes;
    }
    if (next_ == input.size() && input_ends) return ReadResult::kEnd;
    return Wait(timeout_ms) ? ReadResult::kSignal : ReadResult::kTimeout;
  }
  // The bytes of the events that have come by now.
  std::size_t QueuedInput() override {
    std::size_t queued = 0;
    for (std::size_t i = next_; i < input.size(); ++i) {
      if (input[i].signal != 0 || input[i].at_ms > now_ms) break;
      queued += input[i].bytes.size() - (i == next_ ? offset_ : 0);
    }
    return queued;
  }
  bool NextArrival(Arrival& arrival) override {
    arrival.by_ms = arrival.quiet_ms = now_ms;
    if (QueuedInput() == 0) return false;
    arrival.by_ms = arrival.quiet_ms = input[next_].at_ms;
    return true;
  }
  void Pause(int timeout_ms) override { Wait(timeout_ms); }
  bool InputIsTerminal() override { return keyboard; }
  Output OutputKind() override { return output; }
  bool Size(int& columns, int& rows) override {
    columns = columns_, rows = kScreenRows;
    return true;
  }
  bool Foreground() override { return foreground; }
  void Retake() override { ++retaken; }
  void TakeOver(std::string_view) override { taken_over = true; }
  void HandBack(bool) override {
    handed_back = true;
    handed_back_ms = now_ms;
    if (at_hand_back) at_hand_back();
  }
  std::int64_t NowMs() override { return now_ms; }

 private:
  // Waits up to timeout_ms (negative: without limit) for the next scripted
  // signal; true when it came.
  bool Wait(int timeout_ms) {
    if (next_ < input.size() && input[next_].signal != 0 &&
        (timeout_ms < 0 || input[next_].at_ms <= now_ms + timeout_ms)) {
      now_ms = std::max(now_ms, input[next_].at_ms);
      const Event& event = input[next_++];
      if (event.signal == SIGWINCH) {
        columns_ = event.columns;
        g_resize_signal = 1;
      } else if (event.signal == SIGCONT) {
        foreground = true;
        g_continue_signal = 1;
      } else {
        g_break_signal = event.signal;
      }
      return true;
    }
    if (timeout_ms < 0) ExitProcess(kWaitedForever);
    now_ms += timeout_ms;
    return false;
  }

  std::size_t next_ = 0;
  std::size_t offset_ = 0;  // bytes of input[next_] read
  int columns_ = kScreenColumns;
};

// The end of a program run in this process: ExitProcess throws it.
struct Exited {
  int code;
};
[[noreturn]] void ThrowExit(int code) { throw Exited{code}; }

struct Outcome {
  int exit_code = -1;
  std::string output;
  std::int64_t ended_at_ms = -1;  // the terminal's clock when handed back
};

// The terminal of the run under way; the console keeps it after the run.
MemoryTerminal running;

// Runs body after ConsoleStart on `terminal`, in this process; the body
// ends the program itself, and one that returns ends with exit code 0.
// Afterwards the console and the flags of the terminal's signals are as
// before.
Outcome RunOnMemory(MemoryTerminal terminal, const std::function<void()>& body,
                    const Charset& charset = Utf8Charset()) {
  running = std::move(terminal);
  ResetConsoleForTesting();
  g_break_signal = 0;
  g_resize_signal = 0;
  g_continue_signal = 0;
  SetExitForTesting(ThrowExit);
  Outcome run;
  try {
    ConsoleStart(charset, running);
    body();
    End({0});
  } catch (const Exited& exited) {
    run.exit_code = exited.code;
  }
  SetExitForTesting(nullptr);
  ResetConsoleForTesting();
  g_break_signal = 0;
  g_resize_signal = 0;
  g_continue_signal = 0;
  run.output = running.taken;
  run.ended_at_ms = running.handed_back_ms;
  return run;
}

// Input of a few bytes, all there at the start.
MemoryTerminal Typed(std::string bytes) {
  MemoryTerminal terminal;
  if (!bytes.empty()) terminal.input.push_back({0, std::move(bytes)});
  return terminal;
}

TEST(ConsoleTest, TranscriptHoldsTextsAndLineEndsOnly) {
  const Outcome o = RunOnMemory(Typed(""), [] {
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
    End({kNormalEnd});
  });
  EXPECT_EQ(o.exit_code, 251);
  // The clear keeps the first row's text; "b" written over "a" keeps "a";
  // code 10 goes down a row in the same column.
  EXPECT_EQ(o.output,
            "Hello-420-9223372036854775808 x\na\nb\n c\xc3\xa9\xe2\x98\xba\n");
}

TEST(ConsoleTest, TranscriptIsTheRowsAsTheScreenShowedThem) {
  const Outcome o = RunOnMemory(Typed("k"), [] {
    Write("ab");
    Write("cd");  // goes on where "ab" ended: the same row
    MoveCursor(2, 2);
    Write("ef");
    MoveCursor(2, 2);
    Write("gh");  // over "ef", as a progress count is: "ef" is kept, after
                  // the row above it, which shows text not written yet
    SetWindow(1, 5, 3, 6);
    Write("ijkl");  // runs on inside the window: still one text
    ReadKey();      // the screen so far, blank rows between included
    ClearWindow();  // nothing lost that was not written already
    Write("m");
    End({kNormalEnd});
  });
  EXPECT_EQ(o.output, "abcd\n ef\n gh\n\n\nijkl\nm\n");
}

TEST(ConsoleTest, TranscriptOnAPlainTerminalEndsLinesWithCarriageReturns) {
  // Output processing is off in raw mode: the terminal needs both.
  MemoryTerminal terminal = Typed("");
  terminal.output = TerminalIo::Output::kPlainTerminal;
  const Outcome o = RunOnMemory(terminal, [] {
    WriteLine("one");
    WriteLine("two");
    End({kNormalEnd});
  });
  EXPECT_EQ(o.output, "one\r\ntwo\r\n");
}

TEST(ConsoleTest, OnAScreenTheTerminalIsTakenShownBeforeKeysAndHandedBack) {
  MemoryTerminal terminal = Typed("k");
  terminal.output = TerminalIo::Output::kScreen;
  const Outcome o = RunOnMemory(terminal, [] {
    Write("hello");
    ReadKey();
    Write("bye");
    End({kNormalEnd});
  });
  EXPECT_EQ(o.exit_code, 251);
  const std::string_view output = o.output;
  EXPECT_TRUE(output.starts_with(Renderer::EnterSequence()));
  EXPECT_TRUE(output.ends_with(Renderer::LeaveSequence()));
  const std::size_t hello = output.find("hello");
  ASSERT_NE(hello, std::string_view::npos);
  // No transcript: the cells of a frame, with their colours.
  EXPECT_EQ(output.find("hello\n"), std::string_view::npos);
  EXPECT_NE(output.find("bye", hello), std::string_view::npos);
}

// How often the output paints the whole screen (each full frame clears it).
std::size_t FullFrames(std::string_view output) {
  std::size_t count = 0;
  for (std::size_t at = output.find("\x1b[2J"); at != std::string_view::npos;
       at = output.find("\x1b[2J", at + 1)) {
    ++count;
  }
  return count;
}

TEST(ConsoleTest, ResizesRepaintOnlyANewSizeAndAtTheFrameRate) {
  const auto run = [](int first_columns, int second_columns) {
    MemoryTerminal terminal;
    terminal.output = TerminalIo::Output::kScreen;
    // 500 resizes, one every 2 ms, then a key.
    for (int i = 0; i < 500; ++i) {
      terminal.input.push_back(
          {100 + 2 * i, "", SIGWINCH, i % 2 ? second_columns : first_columns});
    }
    terminal.input.push_back({2000, "k"});
    return RunOnMemory(terminal, [] {
      Write("hello");
      ReadKey();
      End({kNormalEnd});
    });
  };
  // The same size again and again: the first frame is the only full one.
  EXPECT_EQ(FullFrames(run(kScreenColumns, kScreenColumns).output), 1u);
  // The size changing each time: a full frame at most every 33 ms over the
  // second of resizes, not one for each.
  const std::size_t frames = FullFrames(run(100, kScreenColumns).output);
  EXPECT_GT(frames, 1u);
  EXPECT_LE(frames, 1u + 1000 / 33 + 1);
}

TEST(ConsoleTest, InTheBackgroundNothingIsDrawnUntilTheForeground) {
  // Started in the background: the key wait waits, and nothing reaches the
  // terminal until the program is in the foreground, where it takes the
  // terminal and paints the screen.
  MemoryTerminal terminal;
  terminal.output = TerminalIo::Output::kScreen;
  terminal.foreground = false;
  terminal.input = {{500, "", SIGCONT}, {600, "k"}};
  const Outcome o = RunOnMemory(terminal, [] {
    Write("hello");
    const int key = ReadKey();
    Write(std::string(1, static_cast<char>(key)));
    End({kNormalEnd});
  });
  EXPECT_EQ(o.exit_code, 251);
  const std::string_view output = o.output;
  EXPECT_TRUE(output.starts_with(Renderer::EnterSequence())) << output;
  EXPECT_NE(output.find("hello"), std::string_view::npos);
  EXPECT_GE(o.ended_at_ms, 600);

  // Ending in the background sends nothing at all.
  MemoryTerminal away;
  away.output = TerminalIo::Output::kScreen;
  away.foreground = false;
  const Outcome quiet = RunOnMemory(away, [] {
    Write("hello");
    End({kNormalEnd});
  });
  EXPECT_EQ(quiet.exit_code, 251);
  EXPECT_EQ(quiet.output, "");
}

// Reads `count` keys and writes each, with a "+" after one that came as a
// keystroke of its own.
void WritePresses(int count) {
  for (int i = 0; i < count; ++i) {
    const KeyPress key = ReadKeyPress();
    Write(std::string(1, static_cast<char>(key.code)));
    if (key.keystroke) Write("+");
  }
  End({kNormalEnd});
}

TEST(ConsoleTest, KeysComeOneByOneAndSayWhetherTheyWereKeystrokes) {
  // From a keyboard a paste's keys are keys, none a keystroke, and a
  // bracketed paste is no key at all; the key typed after them alone is a
  // keystroke. From a pipe every key counts as one.
  for (const bool keyboard : {true, false}) {
    MemoryTerminal terminal;
    terminal.keyboard = keyboard;
    terminal.input = {{0, "yes"}, {100, "\x1b[200~y\x1b[201~"}, {300, "n"}};
    const Outcome o = RunOnMemory(terminal, [] { WritePresses(4); });
    EXPECT_EQ(o.output, keyboard ? "yesn+\n" : "y+e+s+n+\n") << keyboard;
  }
}

TEST(ConsoleTest, KeysTypedWhileTheProgramIsBusyAreJudgedByWhenTheyCame) {
  // The program is busy for a second (a pass and its flush) while keys
  // come; it reads them all after. Each is judged by when it came, not by
  // when it was read.
  const struct {
    const char* name;
    std::vector<MemoryTerminal::Event> input;
    const char* presses;
  } kCases[] = {
      {"150 ms apart", {{100, "n"}, {250, "y"}}, "n+y+"},
      {"10 ms apart", {{100, "n"}, {110, "y"}}, "n+y+"},
      {"5 ms apart", {{100, "n"}, {105, "y"}}, "n+y+"},
      {"4 ms apart", {{100, "n"}, {104, "y"}}, "ny"},
      {"in one write", {{100, "ny"}}, "ny"},
  };
  for (const auto& c : kCases) {
    MemoryTerminal terminal;
    terminal.keyboard = true;
    terminal.input = c.input;
    const Outcome o = RunOnMemory(terminal, [] {
      running.now_ms += 1000;
      WritePresses(2);
    });
    EXPECT_EQ(o.output, std::string(c.presses) + "\n") << c.name;
  }
}

TEST(ConsoleTest, KeysAsTheyComeThenTheEndOfInputEndsWith255) {
  // An escape alone is a key once the decoder's wait for more has passed on
  // the terminal's clock; the rest come at once.
  MemoryTerminal terminal;
  terminal.input = {
      {0, "a\x1b[A"}, {10, "\xc3\xa9\r"}, {20, "\x1b"}, {5000, "b"}};
  const Outcome o = RunOnMemory(terminal, [] {
    Write("keys:");
    for (;;) {
      Write(" ");
      Write(std::int64_t{ReadKey()});
    }
  });
  EXPECT_EQ(o.exit_code, 255);
  EXPECT_EQ(o.output, "keys: 97 0 72 130 13 27 98\n");
}

TEST(ConsoleTest, KeysAndTranscriptInASingleByteSet) {
  // é typed as one Latin-1 byte is code 130, and goes out as that byte.
  const Outcome o = RunOnMemory(
      Typed("\xe9"),
      [] {
        const int key = ReadKey();
        Write(std::int64_t{key});
        Write(std::string(1, static_cast<char>(key)));
        WriteLine("\xC9");
        End({kNormalEnd});
      },
      *CharsetByName("ISO-8859-1"));
  EXPECT_EQ(o.output, "130\xE9+\n");
}

TEST(ConsoleTest, CtrlBreakEndsTheProgramWith255) {
  const struct {
    const char* name;
    MemoryTerminal terminal;
    std::function<void()> body;
    std::string output;
  } kCases[] = {
      {"end of input, which is no Ctrl+Break and shows no ^C", Typed(""),
       [] {
         Write("ask");
         ReadKey();
       },
       "ask\n"},
      {"ctrl+C byte in input discards the keys before it", Typed("yy\x03n"),
       [] {
         Write("ask");
         ReadKey();
         Write("never");
       },
       "ask^C\n"},
      {"a signal during a key wait",
       [] {
         MemoryTerminal t;
         t.input = {{100, "", SIGTERM}, {200, "k"}};
         return t;
       }(),
       [] {
         Write("ask");
         ReadKey();
         Write("never");
       },
       "ask^C\n"},
      {"a signal acted on at the next write", Typed(""),
       [] {
         Write("a");
         g_break_signal = SIGHUP;
         Write("never");
       },
       "a^C\n"},
  };
  for (const auto& c : kCases) {
    const Outcome o = RunOnMemory(c.terminal, c.body);
    EXPECT_EQ(o.exit_code, 255) << c.name;
    EXPECT_EQ(o.output, c.output) << c.name;
  }
}

TEST(ConsoleTest, FailedOutputIsARuntimeErrorWithTheSystemCode) {
  // The write before the key wait fails: nothing more is sent, and the
  // program ends with the code of the failure.
  MemoryTerminal terminal = Typed("k");
  terminal.write_error = EPIPE;
  const Outcome o = RunOnMemory(terminal, [] {
    Write("lost");
    ReadKey();
  });
  EXPECT_EQ(o.exit_code, DosErrorFromErrno(EPIPE) & 255);
  EXPECT_NE(o.exit_code, 0);
  EXPECT_EQ(o.output, "");
}

// Whether anything of a pass is held on the file, as another opening of it
// sees: a lease (the opening is refused for now), a range lock of another
// open file description, or a flock.
bool Held(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return errno == EWOULDBLOCK;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
  } else {
    held = true;
  }
  close(fd);
  return held;
}

// Every end goes the one way out, in its order: the locks and the lease of
// the pass in hand are let go before the terminal is handed back, the runtime
// error line is the transcript's last, and the reason line comes after the
// hand-back, for the code the program ends with.
TEST(EndTest, EachEndingGivesItsCodeAndLinesInOrder) {
  SetProgramName("stylebatch");
  const std::string output_lost =
      FailureLine(DosErrorFromErrno(ENOSPC), {OutputFailure(ENOSPC)});
  const struct {
    const char* name;
    int write_error;  // every write to the terminal fails with it
    std::function<void()> body;
    int code;
    std::string output;
    std::string error_line;  // without its newline; empty for none
  } kCases[] = {
      {"normal end", 0,
       [] {
         Write("done");
         End({});
       },
       kNormalEnd, "done\n", ""},
      {"normal end whose last output is lost", ENOSPC,
       [] {
         Write("done");
         End({});
       },
       DosErrorFromErrno(ENOSPC), "", output_lost},
      {"runtime error with its reason", 0,
       [] {
         Write("abc");
         End({kDiskReadError,
              "ReadNextRecord",
              {{"USERS.BBS", "the file ends part-way through a record"}}});
       },
       kDiskReadError, "abc\nRuntime error 100 at ReadNextRecord.\n",
       "stylebatch: USERS.BBS: the file ends part-way through a record (exit "
       "code 100)"},
      {"runtime error with the code's words alone", 0,
       [] {
         WriteLine("line");
         End({kAccessDenied, "Here"});
       },
       kAccessDenied, "line\nRuntime error 005 at Here.\n",
       "stylebatch: access denied (exit code 5)"},
      {"runtime error whose last output is lost: its own code and reason", EIO,
       [] {
         End({kDiskWriteError,
              "WriteBackRecord",
              {{"USERS.BBS", "no space left on device"}}});
       },
       kDiskWriteError, "",
       "stylebatch: USERS.BBS: no space left on device (exit code 101)"},
      {"Ctrl+Break", 0,
       [] {
         Write("a");
         g_break_signal = SIGINT;
         Write("never");
       },
       kBreakEnd, "a^C\n",
       "stylebatch: interrupted (Ctrl+C or SIGINT) (exit code 255)"},
      {"open failure with its reason", 0,
       [] {
         WriteLine("ERROR: could not open USERS.BBS");
         End({200, {}, {{"USERS.BBS", "locked by another process"}}});
       },
       200, "ERROR: could not open USERS.BBS\n",
       "stylebatch: USERS.BBS: locked by another process (exit code 200)"},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    const std::string path = dir.Path("USERS.BBS");
    WriteFile(path, std::string(4064, 'x'));  // four records
    DosFile base;
    ASSERT_EQ(OpenExistingFile(path, base), 0);

    const CapturedStandardError error;
    MemoryTerminal terminal = Typed("");
    terminal.write_error = c.write_error;
    bool held_at_hand_back = true;
    std::string error_at_hand_back = "?";
    terminal.at_hand_back = [&] {
      held_at_hand_back = Held(path);
      error_at_hand_back = error.Text();
    };
    // The body ends the program in the middle of a pass's run, which holds
    // the run's locks and the lease.
    struct InTheRun : PassWork {
      std::function<void()> body;
      std::string path;
      bool held = false;
      Status Work(PassRun&) override {
        held = Held(path);
        body();
        return Ok();
      }
    } in_the_run;
    in_the_run.body = c.body;
    in_the_run.path = path;
    const Outcome o = RunOnMemory(terminal, [&] {
      SharedPass pass(base, path, 1016);
      (void)pass.Run(in_the_run);
    });
    EXPECT_TRUE(in_the_run.held) << c.name;
    EXPECT_EQ(o.exit_code, c.code) << c.name;
    EXPECT_EQ(o.output, c.output) << c.name;
    EXPECT_EQ(error.Text(), c.error_line.empty() ? "" : c.error_line + "\n")
        << c.name;
    EXPECT_FALSE(held_at_hand_back) << c.name;
    EXPECT_EQ(error_at_hand_back, "") << c.name;
    (void)CloseFile(base);
  }
  SetProgramName("namesmith");
}

TEST(ConsoleTest, OutputThatIsNotTakenNeverHoldsAStretchWithoutWaits) {
  // Far more than the output takes, written inside a stretch that must not
  // wait: every write returns before the signal that ends the wait at the
  // end comes. (Leaving the stretch may wait for it.)
  MemoryTerminal terminal;
  terminal.room = 4096;
  terminal.input = {{5000, "", SIGTERM}};
  terminal.input_ends = false;
  static std::int64_t written_at_ms;
  written_at_ms = -1;
  const Outcome o = RunOnMemory(terminal, [] {
    NoOutputWait no_wait;
    for (int i = 0; i < 20000; ++i) WriteLine("a line of the transcript");
    written_at_ms = running.now_ms;
    End({kNormalEnd});
  });
  EXPECT_EQ(written_at_ms, 0);
  EXPECT_EQ(o.exit_code, 255);
}

TEST(ConsoleTest, TerminationEndsAProgramWhoseOutputIsNotTaken) {
  // Blocked on an output that takes nothing more, at a key wait and at the
  // end: a signal at 300 ms ends it with 255, giving the last output up
  // within about a second.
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
         End({kNormalEnd});
       }},
  };
  for (const auto& c : kCases) {
    MemoryTerminal terminal;
    terminal.room = 4096;
    terminal.input = {{300, "", SIGTERM}};
    terminal.input_ends = false;
    const Outcome o = RunOnMemory(terminal, c.body);
    EXPECT_EQ(o.exit_code, 255) << c.name;
    EXPECT_GE(o.ended_at_ms, 300) << c.name;
    EXPECT_LE(o.ended_at_ms, 300 + 1000) << c.name;
  }
}

TEST(ConsoleTest, TerminationSignalsActAsCtrlBreak) {
  // The handlers on the system's terminal side set what the console acts
  // on at its next write: here standard output is a pipe.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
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
      Write("a");
      std::raise(signal_number);
      Write("never");
      End({0});
    }
    close(out[1]);
    std::string output;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255)
        << signal_number;
    EXPECT_EQ(output, "a^C\n") << signal_number;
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
      if (write(said[1], "in", 2) != 2) End({2});
    }
    if (write(said[1], "|out", 4) != 4) End({2});
    End({0});
  }
  close(said[1]);
  fcntl(said[0], F_SETFL,
        O_NONBLOCK);  // a child stopped too early said nothing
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

TEST(ConsoleTest, AnEndingSignalSentDuringAWholeStoreComesWhenItIsDone) {
  // A signal sent from outside while a record is stored through memory
  // waits for the store's end; the same signal struck again (a fault at its
  // instruction) ends the program at once.
  const struct {
    const char* name;
    bool strikes_again;
  } kCases[] = {
      {"sent once: after the store", false},
      {"struck again: at once", true},
  };
  for (const auto& c : kCases) {
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(10);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      ConsoleStart();
      BeginWholeStore();
      std::raise(SIGQUIT);
      if (c.strikes_again) std::raise(SIGQUIT);
      if (write(said[1], "in", 2) != 2) _exit(2);
      EndWholeStore();
      if (write(said[1], "|out", 4) != 4) _exit(2);
      _exit(0);
    }
    close(said[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string output(16, '\0');
    const ssize_t n = read(said[0], output.data(), output.size());
    output.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    close(said[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << c.name;
    EXPECT_EQ(output, c.strikes_again ? "" : "in") << c.name;
  }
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
    End({0});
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
