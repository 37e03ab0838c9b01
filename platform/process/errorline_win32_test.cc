// The reason line of the Windows build: its names as the console shows
// them, and the reason of a name on a drive the system does not have.

#include "platform/process/errorline.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/win32.h"
#include "platform/files/dosfile.h"

namespace platform {
namespace {

// A name's code page 437 bytes show as their glyphs, as on the console;
// controls are still spelt out, so that no name acts on the console.
TEST(ErrorLineWin32Test, NamesShowTheirGlyphs) {
  const struct {
    const char* name;
    const char* shown;
  } kCases[] = {
      {"C:\\B\x82RD\\USERS.BBS", "C:\\B\xC3\xA9RD\\USERS.BBS"},
      {"C:\\\x8E\x99\x9A\\USERS.BBS",
       "C:\\\xC3\x84\xC3\x96\xC3\x9C\\USERS.BBS"},
      {"C:\\\xC9\xCD\xBB", "C:\\\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
      {"C:\\RA\x1B[2J", "C:\\RA\\x1b[2J"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ErrorLine("stylebatch", {{c.name, "no such file"}}, 200),
              std::string("stylebatch: ") + c.shown +
                  ": no such file (exit code 200)")
        << c.name;
  }
}

// A drive letter the system has no drive for is said to be so, whichever
// of a file or a folder on it is named.
TEST(ErrorLineWin32Test, AMissingDriveIsNoSuchDrive) {
  const DWORD drives = ::GetLogicalDrives();
  char missing = 0;
  for (char letter = 'Z'; letter >= 'D' && missing == 0; --letter) {
    if ((drives & (1u << (letter - 'A'))) == 0) missing = letter;
  }
  if (missing == 0) GTEST_SKIP() << "every drive letter has a drive here";
  const std::string drive = std::string(1, missing) + ":";
  for (const std::string& name :
       {drive + "\\CONFIG.RA", drive + "\\RA\\CONFIG.RA",
        drive + "\\RACONFIG.RA", drive + "USERS.BBS"}) {
    DosFile file;
    const Status refused = OpenExistingFile(name, file, OpenWait::kLocks);
    EXPECT_NE(refused, 0);
    EXPECT_EQ(refused.reason(), "no such drive") << name;
  }
}

}  // namespace
}  // namespace platform
