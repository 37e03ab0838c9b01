/*
 * Runs the new-file calls against a fresh temporary folder in each test that needs files, and
 * checks three things: the DOS code returned, the reason text, and what is left on the disk.
 * Creation is tried where it works, on names that are taken and in folders that cannot take a
 * file; reading and path completion follow. Links, a FIFO and mode bits are used directly, so the
 * tests need a POSIX system.
 */
#include "platform/files/newfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/testing/test_support.h"

namespace platform {
namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

TEST(NewFile, IsMadeWithItsFirstBytesForItsOwnerAlone) {
  const TempDir dir;
  DosFile file;
  std::string path;
  ASSERT_EQ(CreateNewFile(dir.path(), "one.undo", "abcdef", file, path), 0);
  EXPECT_EQ(path, dir.Path("one.undo"));
  // Overwrites inside the first bytes, then appends at their end: "abcdef" becomes "abXYef", then
  // "abXYefgh".
  EXPECT_EQ(WriteNewFileAt(file, 2, "XY"), 0);
  EXPECT_EQ(WriteNewFileAt(file, 6, "gh"), 0);
  EXPECT_EQ(SyncNewFile(file), 0);
  EXPECT_EQ(CloseFile(file), 0);
  EXPECT_EQ(ReadFile(path), "abXYefgh");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The ".part" name must be gone, whether a rename or a second link gave the file its own name.
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  std::string bytes;
  EXPECT_EQ(ReadWholeFile(path, bytes), 0);
  EXPECT_EQ(bytes, "abXYefgh");
}

// The name taken by a file, a link or the ".part" file a killed program
// left: each left as it is, and no file made.
TEST(NewFile, ATakenNameIsRefusedAndLeftAsItIs) {
  const TempDir dir;
  WriteFile(dir.Path("taken"), "the board's");
  // Here only the ".part" form is taken, so the refusal comes at the opening; "taken" and "link"
  // are refused later, when the written file is to get its name.
  WriteFile(dir.Path("left.part"), "killed");
  // The link points at nothing: following it would create "target", which is checked for below.
  ASSERT_EQ(::symlink(dir.Path("target").c_str(), dir.Path("link").c_str()), 0);
  for (const char* name : {"taken", "link", "left"}) {
    DosFile file;
    std::string path;
    EXPECT_EQ(CreateNewFile(dir.path(), name, "x", file, path), kFileExists)
        << name;
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(ReadFile(dir.Path("taken")), "the board's");
  EXPECT_EQ(ReadFile(dir.Path("left.part")), "killed");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("target")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("taken.part")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("link.part")));
}

TEST(NewFile, AFolderThatCannotTakeOneSaysWhy) {
  const TempDir dir;
  WriteFile(dir.Path("plain"), "");
  const std::string read_only = dir.Path("read-only");
  // Mode 0555 lets the folder be searched but not written, so the opening fails with a permission
  // error.
  ASSERT_EQ(::mkdir(read_only.c_str(), 0555), 0);
  const struct {
    std::string folder;
    int code;
    const char* reason;
  } kCases[] = {
      {dir.Path("missing"), kPathNotFound, "no such directory"},
      {dir.Path("missing/deeper"), kPathNotFound, "no such directory"},
      {dir.Path("plain"), kPathNotFound, "not a directory"},
  };
  for (const auto& c : kCases) {
    DosFile file;
    std::string path;
    const Status made = CreateNewFile(c.folder, "x.undo", "x", file, path);
    EXPECT_EQ(made, c.code) << c.folder;
    EXPECT_EQ(made.reason(), c.reason) << c.folder;
  }
  // Root may write any folder: the read-only one as an unprivileged user.
  EXPECT_EQ(test_support::RunUnprivileged([&] {
              DosFile file;
              std::string path;
              const Status made =
                  CreateNewFile(read_only, "x.undo", "x", file, path);
              return made.code() == kAccessDenied &&
                             made.reason() == "permission denied"
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_TRUE(std::filesystem::is_empty(read_only));
}

TEST(NewFile, ReadWholeTakesOnlyARegularFile) {
  const TempDir dir;
  std::string bytes;
  // Both paths fail with the same system error; the code differs by whether the folder of the last
  // name exists.
  EXPECT_EQ(ReadWholeFile(dir.Path("none"), bytes), kFileNotFound);
  EXPECT_EQ(ReadWholeFile(dir.Path("none/x"), bytes), kPathNotFound);
  const Status folder = ReadWholeFile(dir.path(), bytes);
  EXPECT_EQ(folder, kAccessDenied);
  EXPECT_EQ(folder.reason(), "is a directory");
  // Nobody writes to this FIFO, so an opening that blocked would hang the test.
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadWholeFile(dir.Path("fifo"), bytes), kAccessDenied);
}

TEST(NewFile, FullPathStartsAtTheRoot) {
  EXPECT_EQ(FullPath("/srv/board/USERS.BBS"), "/srv/board/USERS.BBS");
  const std::string here = std::filesystem::current_path().string();
  EXPECT_EQ(FullPath("USERS.BBS"), here + "/USERS.BBS");
}

}  // namespace
}  // namespace platform
