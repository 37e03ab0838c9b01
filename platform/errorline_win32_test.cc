// The reason line of the Windows build: the reason of a name on a drive
// the system does not have.

#include <gtest/gtest.h>

#include <string>

#include "platform/dosfile.h"
#include "platform/win32.h"

namespace platform {
namespace {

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
       {drive + "\\CONFIG.RA", drive + "\\RA\\CONFIG.RA", drive + "\\RACONFIG.RA",
        drive + "USERS.BBS"}) {
    DosFile file;
    std::string reason;
    EXPECT_NE(OpenExistingFile(name, file, OpenWait::kLocks, &reason), 0);
    EXPECT_EQ(reason, "no such drive") << name;
  }
}

}  // namespace
}  // namespace platform
