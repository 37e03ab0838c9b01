// The Windows file layer under a board's openings: the read-only mark, the
// look for other writers and the write access a pass takes and gives back,
// and environment values beyond ASCII.

#include "platform/files/dosfile.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/files/win32file.h"
#include "platform/process/environment.h"

namespace platform {
namespace {

// A scratch USERS.BBS of two records, removed at the end.
class ScratchBase : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    wide_ = std::wstring(folder) + L"namesmith_" +
            std::to_wstring(::GetCurrentProcessId()) + L"_USERS.BBS";
    const HANDLE made = ::CreateFileW(wide_.c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    const std::string records(std::size_t{2} * 1016, 'x');
    DWORD n = 0;
    ::WriteFile(made, records.data(), static_cast<DWORD>(records.size()), &n,
                nullptr);
    ::CloseHandle(made);
    name_ = Cp437FromWide(wide_);
  }
  void TearDown() override {
    if (file_.IsOpen()) static_cast<void>(CloseFile(file_));
    ::SetFileAttributesW(wide_.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(wide_.c_str());
  }
  // Another opening of the base, sharing it, as a board's node opens it.
  HANDLE OpenAsABoard(DWORD access) {
    return ::CreateFileW(wide_.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  }

  std::wstring wide_;
  std::string name_;
  DosFile file_;
};

// The system opens a read-only file for writing where the user may (an
// administrator; root under wine): the mark refuses it all the same.
TEST_F(ScratchBase, AFileMarkedReadOnlyIsRefused) {
  ASSERT_TRUE(::SetFileAttributesW(wide_.c_str(), FILE_ATTRIBUTE_READONLY));
  const Status refused = OpenExistingFile(name_, file_, OpenWait::kLeases);
  EXPECT_EQ(refused, kAccessDenied);
  EXPECT_EQ(refused.reason(), "marked read-only");
}

TEST_F(ScratchBase, TheLookSeesWritersButNotReadersNorTheBaseItself) {
  ASSERT_EQ(OpenExistingFile(name_, file_, OpenWait::kLeases), 0);
  // The base is kept for reading only: nobody writes.
  EXPECT_EQ(OthersWriting(file_), 0);
  const HANDLE reader = OpenAsABoard(GENERIC_READ);
  EXPECT_EQ(OthersWriting(file_), 0);
  const HANDLE writer = OpenAsABoard(GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(OthersWriting(file_), 1);
  ::CloseHandle(writer);
  ::CloseHandle(reader);
  EXPECT_EQ(OthersWriting(file_), 0);
}

TEST_F(ScratchBase, WriteAccessIsTakenAndGivenBackOnTheSameFile) {
  ASSERT_EQ(OpenExistingFile(name_, file_, OpenWait::kLeases), 0);
  ASSERT_EQ(SetWriteAccess(file_, true), ERROR_SUCCESS);
  // The system cannot tell its own write access from another's: the look
  // is made only without it.
  EXPECT_EQ(OthersWriting(file_), -1);
  std::size_t done = 0;
  EXPECT_EQ(WriteAt(file_, 1016, "yy", 2, done), 0);
  EXPECT_EQ(done, 2u);
  ASSERT_EQ(SetWriteAccess(file_, false), ERROR_SUCCESS);
  EXPECT_EQ(OthersWriting(file_), 0);
  EXPECT_NE(WriteAt(file_, 1016, "zz", 2, done), 0);
  char back[3] = {};
  EXPECT_EQ(ReadAt(file_, 1015, back, 3, done), 0);
  EXPECT_EQ(std::string(back, 3), "xyy");
}

TEST_F(ScratchBase, AnOpeningThatShutsWritersOutIsWaitedForByARun) {
  ASSERT_EQ(OpenExistingFile(name_, file_, OpenWait::kLeases), 0);
  const HANDLE backup =
      ::CreateFileW(wide_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(backup, INVALID_HANDLE_VALUE);
  // It writes nothing: no writer to the look, but no run can write.
  EXPECT_EQ(OthersWriting(file_), 0);
  EXPECT_EQ(SetWriteAccess(file_, true),
            static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
  ::CloseHandle(backup);
  // Refused, the handle was kept as it was: for reading.
  std::size_t done = 0;
  EXPECT_NE(WriteAt(file_, 0, "y", 1, done), 0);
  EXPECT_EQ(SetWriteAccess(file_, true), ERROR_SUCCESS);
}

TEST(WideEnvironment, ValuesBeyondAsciiComeAsCodePage437Bytes) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"NAMESMITH_TEST_RA",
                                        L"C:\\BBS\\B\u00f3rd \u2248"));
  EXPECT_EQ(GetEnv("NAMESMITH_TEST_RA"), "C:\\BBS\\B\xa2rd \xf7");
  ::SetEnvironmentVariableW(L"NAMESMITH_TEST_RA", nullptr);
  EXPECT_EQ(GetEnv("NAMESMITH_TEST_RA"), "");
}

}  // namespace
}  // namespace platform
