/*
 * Checks which values of the variable yield a notice descriptor, using real pipes, a FIFO, a file
 * and /dev/null. The first test varies what the descriptor refers to, the second how its number is
 * spelled.
 */
#include "platform/process/keywait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/testing/test_support.h"

namespace platform {
namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

int Named(int fd) {
  return KeyWaitNoticeDescriptor(std::to_string(fd).c_str());
}

TEST(KeyWaitNotice, OnlyTheWritingEndOfAPipeOrFifoIsTaken) {
  TempDir dir;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_EQ(Named(ends[1]), ends[1]);
  // Taken descriptors never block the program.
  EXPECT_NE(::fcntl(ends[1], F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(Named(ends[0]), -1);

  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening it with O_WRONLY would block here until a reader came.
  const int fifo_fd = ::open(fifo.c_str(), O_RDWR);
  EXPECT_EQ(Named(fifo_fd), fifo_fd);

  // A file named by mistake is never written to, nor are its modes changed.
  const std::string file = dir.Path("USERS.BBS");
  WriteFile(file, "records");
  const int file_fd = ::open(file.c_str(), O_WRONLY);
  EXPECT_EQ(Named(file_fd), -1);
  EXPECT_EQ(::fcntl(file_fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(ReadFile(file), "records");
  const int null_fd = ::open("/dev/null", O_WRONLY);
  EXPECT_EQ(Named(null_fd), -1);

  // Duplicating and closing gives a number that was just valid but is no longer open, so fstat
  // fails.
  const int closed = ::dup(ends[1]);
  ::close(closed);
  EXPECT_EQ(Named(closed), -1);
  for (int fd : {ends[0], ends[1], fifo_fd, file_fd, null_fd}) ::close(fd);
}

TEST(KeyWaitNotice, OnlyAPlainDecimalNamesADescriptor) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string fd = std::to_string(ends[1]);
  // from_chars skips no space and takes no plus sign, "0x" stops after the zero, and the twenty
  // digits overflow an int.
  for (const std::string& value :
       {std::string(), " " + fd, fd + " ", fd + "x", "+" + fd,
        std::string("-1"), "0x" + fd, std::string("99999999999999999999")}) {
    EXPECT_EQ(KeyWaitNoticeDescriptor(value.c_str()), -1) << value;
  }
  EXPECT_EQ(KeyWaitNoticeDescriptor(nullptr), -1);
  // The same descriptor passes when spelled plainly, so the spelling alone caused the refusals
  // above.
  EXPECT_EQ(KeyWaitNoticeDescriptor(fd.c_str()), ends[1]);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace platform
