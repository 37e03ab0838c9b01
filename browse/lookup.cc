#include "browse/lookup.h"

#include <string>

#include "platform/console/console.h"
#include "platform/console/dos.h"
#include "platform/files/dospath.h"
#include "platform/process/errorline.h"
#include "stylekit/cursor.h"
#include "userbase/userbase.h"

std::array<std::uint8_t, kConfigRecordSize> ConfigRecord{};

namespace {

constexpr std::size_t kBasePathOffset = 995;

platform::DosFile ConfigFile;
// Each candidate that would not open in this lookup, and why.
std::vector<platform::Finding> Tried;

ShortString DosName(const ShortString& directory, const char* file) {
  return (directory + file).substr(0, platform::kMaxDosNameLength);
}

// Opens a CONFIG.RA candidate and reads its first record. A file too short
// to hold one record fails like a file that cannot be opened: its BasePath
// would be partly missing, or left over from an earlier cycle.
bool OpenConfig(const ShortString& dos_name) {
  const platform::Status opened = platform::OpenExistingFile(
      dos_name, ConfigFile, platform::OpenWait::kLocks);
  if (!opened.ok()) {
    Tried.push_back({std::string(dos_name), opened.reason()});
    return false;
  }
  std::array<std::uint8_t, kConfigRecordSize> record;
  std::size_t done = 0;
  const platform::Status read =
      platform::ReadAt(ConfigFile, 0, record.data(), record.size(), done);
  if (!read.ok() || done < record.size()) {
    (void)platform::CloseFile(ConfigFile);
    Tried.push_back({std::string(dos_name),
                     !read.ok() ? std::string(platform::CodeReason(read.code()))
                                : "shorter than one configuration record"});
    return false;
  }
  ConfigRecord = record;
  return true;
}

void Report(const char* file, const ShortString& directory, int code) {
  platform::WriteLine(ShortString("ERROR: could not open ") + file);
  platform::WriteLine("Searched in :" + directory);
  platform::WriteLine("Searched in :" + directory + "\\");
  platform::WriteLine();
  platform::WriteLine("Exit with errorlevel " + std::to_string(code));
  platform::WriteLine();
}

}  // namespace

ShortString BasePath() {
  const std::size_t length = ConfigRecord[kBasePathOffset];
  return ShortString(
      reinterpret_cast<const char*>(ConfigRecord.data()) + kBasePathOffset + 1,
      length);
}

// Opens a USERS.BBS candidate.
bool OpenUsers(const ShortString& dos_name) {
  const platform::Status opened = OpenBase(dos_name);
  if (opened.ok()) return true;
  Tried.push_back({UserBase.path, opened.reason()});
  return false;
}

void OpenUserBase() {
  if (ConfigFile.IsOpen()) (void)platform::CloseFile(ConfigFile);
  Tried.clear();

  const ShortString ra = platform::GetEnv("RA");
  if (!OpenConfig(DosName(ra, "\\CONFIG.RA")) &&
      !OpenConfig(DosName(ra, "CONFIG.RA"))) {
    Report("CONFIG.RA", ra, kNoConfigExit);
    platform::End({kNoConfigExit, {}, Tried});
  }

  // A CONFIG.RA too short to hold its first record never gets here, so
  // BasePath is the one it stores; an empty one names the current
  // directory, then the root.
  const ShortString base_path = BasePath();
  Tried.clear();
  if (OpenUsers(DosName(base_path, "USERS.BBS"))) return;
  if (OpenUsers(DosName(base_path, "\\USERS.BBS"))) return;
  Report("USERS.BBS", base_path, kNoUserBaseExit);
  CursorOn();
  platform::End({kNoUserBaseExit, {}, Tried});
}
