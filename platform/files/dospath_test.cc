#include "platform/files/dospath.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

// A scratch tree:
//   root/Ra/Config.Ra
//   root/Ra/users.bbs
//   root/Twin/a.txt  root/Twin/A.TXT   (differ only in case)
//   root/Exact/FILE  root/Exact/file   (FILE is the exact name)
class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dospath_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* file : {"Ra/Config.Ra", "Ra/users.bbs", "Twin/a.txt",
                             "Twin/A.TXT", "Exact/FILE", "Exact/file"}) {
      const fs::path path = fs::path(root_) / file;
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    }
    unsetenv("NAMESMITH_DRIVE_Q");
  }
  void TearDown() override {
    unsetenv("NAMESMITH_DRIVE_Q");
    fs::remove_all(root_);
  }

  std::string root_;
};

TEST_F(DosPathTest, SeparatorsAndCase) {
  const struct {
    const char* dos;   // appended to the root directory
    const char* host;  // expected, appended to the root directory
  } kCases[] = {
      {"\\Ra\\Config.Ra", "/Ra/Config.Ra"},      // exact
      {"\\RA\\CONFIG.RA", "/Ra/Config.Ra"},      // case-insensitive
      {"\\\\ra\\\\config.ra", "/Ra/Config.Ra"},  // doubled separators
      {"/Ra/USERS.BBS", "/Ra/users.bbs"},        // slash as separator
      {"\\RA\\", "/Ra/"},                        // directory keeps its end
      {"\\Exact\\FILE", "/Exact/FILE"},          // exact wins
      {"\\Exact\\file", "/Exact/file"},
      {"\\Exact\\File", "/Exact/File"},  // two candidates: not found
      {"\\Twin\\a.Txt", "/Twin/a.Txt"},  // ambiguous: as written
      {"\\Twin\\A.TXT", "/Twin/A.TXT"},
      {"\\NoSuch\\USERS.BBS", "/NoSuch/USERS.BBS"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HostPathFromDos(root_ + c.dos), root_ + c.host) << c.dos;
  }
}

TEST_F(DosPathTest, DriveLetterTakesItsVariableOrTheRoot) {
  setenv("NAMESMITH_DRIVE_Q", root_.c_str(), 1);
  EXPECT_EQ(HostPathFromDos("Q:\\RA\\CONFIG.RA"), root_ + "/Ra/Config.Ra");
  EXPECT_EQ(HostPathFromDos("q:ra\\users.BBS"), root_ + "/Ra/users.bbs");
  unsetenv("NAMESMITH_DRIVE_Q");
  // Without the variable the rest of the name starts at the root.
  EXPECT_EQ(HostPathFromDos("Q:" + root_ + "\\RA\\CONFIG.RA"),
            root_ + "/Ra/Config.Ra");
  EXPECT_EQ(HostPathFromDos("Q:\\"), "/");
}

TEST_F(DosPathTest, RelativeNamesStayInTheCurrentDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(HostPathFromDos("RA\\CONFIG.RA"), "Ra/Config.Ra");
  EXPECT_EQ(HostPathFromDos("USERS.BBS"), "USERS.BBS");
  EXPECT_EQ(HostPathFromDos(""), "");
  fs::current_path(before);
}

TEST_F(DosPathTest, NameEndsAtNul) {
  EXPECT_EQ(HostPathFromDos(root_ + std::string("\\RA\\USERS.BBS\0junk", 18)),
            root_ + "/Ra/users.bbs");
}

}  // namespace
}  // namespace platform
