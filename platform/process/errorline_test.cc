/*
 * Checks the wording of the reason line and the test for whether standard error is the screen's
 * terminal. The wording is compared as finished strings, without writing to any descriptor. The
 * terminal test runs on real pseudo-terminals, a pipe and /dev/null, so it needs a system that
 * provides them.
 */
#include "platform/process/errorline.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>

#include "gtest/gtest.h"

namespace platform {
namespace {

// In the hostile name, C2 9B is well-formed UTF-8 but a C1 control, so both bytes are escaped. E9
// asks for two more bytes and finds 'b', so it is escaped alone, while C3 A9 is printable and
// stays.
TEST(ErrorLineTest, NamesProgramSubjectsReasonsAndCode) {
  const struct {
    const char* what;
    std::vector<Finding> findings;
    int code;
    const char* line;
  } kCases[] = {
      {"one file",
       {{"USERS.BBS", "locked by another process"}},
       200,
       "stylebatch: USERS.BBS: locked by another process (exit code 200)"},
      {"each candidate tried",
       {{"C:\\RA\\CONFIG.RA", "no such file"},
        {"C:\\RACONFIG.RA", "permission denied"}},
       34,
       "stylebatch: C:\\RA\\CONFIG.RA: no such file; C:\\RACONFIG.RA: "
       "permission denied (exit code 34)"},
      {"no file concerned",
       {{"", "interrupted (Ctrl+C)"}},
       255,
       "stylebatch: interrupted (Ctrl+C) (exit code 255)"},
      {"nothing known but the code",
       {},
       101,
       "stylebatch: a record could not be written whole (exit code 101)"},
      {"the code as the system reports it",
       {{"", "x"}},
       256 + 5,
       "stylebatch: x (exit code 5)"},
      // A stored name must not act on the terminal: controls, C1 controls
      // and bytes that are no UTF-8 are shown as escapes; UTF-8 stays.
      {"hostile name",
       {{"a\x1b[2J\x07\xc2\x9b\xff\xe9"
         "b\xc3\xa9.BBS",
         "no such file"}},
       2,
       "stylebatch: a\\x1b[2J\\x07\\xc2\\x9b\\xff\\xe9b\xc3\xa9.BBS: "
       "no such file (exit code 2)"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ErrorLine("stylebatch", c.findings, c.code), c.line) << c.what;
  }
}

TEST(ErrorLineTest, PlainReasons) {
  EXPECT_EQ(ErrnoReason(ENOENT), "no such file");
  EXPECT_EQ(ErrnoReason(EACCES), "permission denied");
  EXPECT_EQ(ErrnoReason(ENOSPC), "no space left on device");
  // Any other number gets the system's words, starting in lower case.
  const std::string other = ErrnoReason(ECONNREFUSED);
  // Stops here on an empty text, since the next check reads its first character.
  ASSERT_FALSE(other.empty());
  EXPECT_TRUE(other[0] < 'A' || other[0] > 'Z') << other;
}

TEST(ErrorLineTest, ErrorsGoToScreenOnlyOnTheScreensOwnTerminal) {
  int master = -1, slave = -1, other_master = -1, other_slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(::openpty(&other_master, &other_slave, nullptr, nullptr, nullptr),
            0);
  // A second descriptor for the same terminal, so equal devices are tested and not equal numbers.
  // O_NOCTTY keeps it from becoming the test's controlling terminal.
  const int again = ::open(::ttyname(slave), O_RDWR | O_NOCTTY);
  ASSERT_GE(again, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int null_fd = ::open("/dev/null", O_WRONLY);

  EXPECT_TRUE(ErrorsGoToScreen(slave, slave));
  EXPECT_TRUE(ErrorsGoToScreen(slave, again));  // opened again by its name
  EXPECT_FALSE(ErrorsGoToScreen(slave, other_slave));
  EXPECT_FALSE(ErrorsGoToScreen(slave, pipe_fds[1]));
  // False even for the same pipe on both sides, as neither end is a terminal.
  EXPECT_FALSE(ErrorsGoToScreen(pipe_fds[1], pipe_fds[1]));
  // /dev/null is a character device too, but no terminal.
  EXPECT_FALSE(ErrorsGoToScreen(slave, null_fd));

  for (int fd : {master, slave, other_master, other_slave, again, pipe_fds[0],
                 pipe_fds[1], null_fd}) {
    ::close(fd);
  }
}

}  // namespace
}  // namespace platform
