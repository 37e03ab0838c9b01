/*
 * Checks what is reported about other processes that have a file open, first with none and then
 * with four helpers running under chosen program names.
 */
#include "platform/files/openers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace platform {
namespace {

using test_support::OtherProcess;
using test_support::TempDir;
using test_support::WriteFile;

TEST(OtherOpeners, NoneAsTheSystemSaysWhenTheFileIsOpenHereOnly) {
  TempDir dir;
  const std::string path = dir.Path("users.bbs");
  WriteFile(path, std::string(4096, 'x'));
  // This opening can write too, and must still not count as one elsewhere.
  const int fd = ::open(path.c_str(), O_RDWR);
  EXPECT_EQ(OpenElsewhere(fd), 0);
  EXPECT_TRUE(OtherOpeners(fd).empty());
  ::close(fd);
}

TEST(OtherOpeners, AreNamedWithTheirAccessAndTheProgramsOfOurs) {
  TempDir dir;
  const std::string path = dir.Path("users.bbs");
  WriteFile(path, std::string(4096, 'x'));
  const int fd = ::open(path.c_str(), O_RDWR);
  OtherProcess board(path, "dosbox", O_RDWR, 10000);
  OtherProcess reader(path, "backup", O_RDONLY, 10000);
  OtherProcess pass(path, "stylebrowse", O_RDWR, 10000);
  OtherProcess restore(path, "styleundo", O_RDWR, 10000);
  // The list is taken once, so a helper that had not opened the file by then would be missing from
  // it.
  ASSERT_GE(board.WaitOpen(), 0);
  ASSERT_GE(reader.WaitOpen(), 0);
  ASSERT_GE(pass.WaitOpen(), 0);
  ASSERT_GE(restore.WaitOpen(), 0);
  const std::vector<Opener> openers = OtherOpeners(fd);
  // Checked before the loop, which would pass without testing anything on an empty list.
  ASSERT_EQ(openers.size(), 4U);  // never this process itself
  // Matched by pid, so the test relies on no order of the list.
  for (const Opener& o : openers) {
    SCOPED_TRACE(o.command);
    if (o.pid == board.pid()) {
      EXPECT_EQ(o.command, "dosbox");
      EXPECT_TRUE(o.writes);
      EXPECT_FALSE(o.ours);
      EXPECT_EQ(OpenerReason({o}),
                "open in dosbox, pid " + std::to_string(board.pid()));
    } else if (o.pid == reader.pid()) {
      EXPECT_FALSE(o.writes);
      EXPECT_FALSE(o.ours);
    } else {
      // A pid that belongs to none of the four helpers fails here.
      EXPECT_TRUE(o.pid == pass.pid() || o.pid == restore.pid());
      EXPECT_TRUE(o.ours);
    }
  }
  EXPECT_EQ(OpenerReason({}), "open in another process");
  // Still 1 with four openers: the result is no count of them.
  EXPECT_EQ(OpenElsewhere(fd), 1);
  ::close(fd);
}

}  // namespace
}  // namespace platform
