// makeboard: writes a USERS.BBS of fictional callers into a directory.
//
//   makeboard DIR                 the sample board: one record per caller
//   makeboard --help              the usage
//   makeboard DIR --records N     N records, cycling through the callers
//   makeboard DIR --config [...]  also DIR/CONFIG.RA, whose stored directory
//                                 is DIR and a backslash, so that RA=DIR
//                                 finds the board
//
// No file is ever overwritten: an existing DIR/USERS.BBS or DIR/CONFIG.RA is
// refused.
//
// Each record is 1016 bytes: Name (length byte + 35 characters) at offset 0,
// Location (length byte + 25) at 36, Handle (length byte + 35) at 266. Every
// byte that is not a length byte or a character within a field's length,
// including the unused tail of each field, holds a non-zero pattern that
// depends on the record number and the offset, so that anyone restyling the
// board can see that those bytes come back exactly as they were.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kRecordSize = 1016;

struct Field {
  std::size_t offset;
  std::size_t width;
};
constexpr Field kName{0, 35};
constexpr Field kLocation{36, 25};
constexpr Field kHandle{266, 35};

struct Caller {
  std::string_view name;
  std::string_view location;
  std::string_view handle;
};

// Code page 437 bytes, in octal: \202 is e acute, \201 u diaeresis, \220 E
// acute, \207 c cedilla, \211 e diaeresis, \224 o diaeresis, \217 A ring,
// \240 a acute, \243 u acute, \244 n tilde.
// The first caller's Name is the one the usage of "/1 /N" is shown with; the
// sixth has a Name of exactly 35 characters; the third has no Location. The
// first eight are the whole board that "--records 8" gives; the others show
// each style on Mc and Mac names, hyphens, apostrophes, accented letters,
// texts stored all in capitals or all in small letters, and a Handle of 35
// characters, longer than its column. Three pages of eight.
constexpr Caller kCallers[] = {
    {"Amazing User", "Lantern Point", "AmazeMe"},
    {"Jos\202 M\201ller", "Z\201rich", "DrM\201ll"},
    {"ZORRO", "", "the Fox"},
    {"McDonald", "Old MacFarm", "McD"},
    {"john o'neil-smith", "St. John's", "j0hnNy"},
    {"Maximilian Bartholomew Fitzgerald X", "Northwind Harbour", "MaxiBFX"},
    {"\202lise Dub\202", "\220pinal", "LiSe"},
    {"123abc def", "Area 51", "SyS0p of DOOM"},
    {"Mary-Kate MacIntyre", "Glen Orchy", "MKMac"},
    {"Sean O'Brien", "D\243n Laoghaire", "Seanie"},
    {"Fran\207ois L'Heureux", "Qu\202bec", "Frankie"},
    {"ANNE-MARIE DUPONT-LEROY", "Saint-\220tienne", "amdl"},
    {"Bj\224rn \217sgaard", "Troms\224", "BearClaw"},
    {"Angus MacLeod", "Isle of Skye", "the-highlander"},
    {"D'Arcy McGillicuddy", "Ballybunion", "DArcy"},
    {"Ren\202e Nu\244ez", "M\240laga", "ReNeE"},
    {"o'reilly-mcbride", "new york", "lowercase larry"},
    {"Jean-Luc Marchand", "Montr\202al", "J-L"},
    {"Hans-J\201rgen M\201ller-L\201denscheid", "D\201sseldorf", "HJML"},
    {"Lou Lang", "Cape Cod", "The Very Long Handle of Lou in Cape"},
    {"WILLIAM MACKENZIE-O'HARA", "ABERDEEN", "BILLY MAC"},
    {"Zo\211 Saint-Pierre", "Lyon", "zozo"},
    {"Eamon de Valera-Quinn", "County Clare", "dev"},
    {"Ingrid \217ngstr\224m", "G\224teborg", "IngridA"},
};
constexpr std::size_t kCallerCount = sizeof kCallers / sizeof kCallers[0];

static_assert(kCallers[5].name.size() == kName.width);
static_assert(kCallers[2].location.empty());
static_assert(kCallers[19].handle.size() == kHandle.width);
static_assert(kCallerCount == 24);

// Never zero: 1 to 255.
std::uint8_t Filler(std::uint64_t record, std::size_t offset) {
  return static_cast<std::uint8_t>(1 + (record * 37 + offset * 11) % 255);
}

void PutField(std::uint8_t* record, Field field, std::string_view text) {
  record[field.offset] = static_cast<std::uint8_t>(text.size());
  std::memcpy(record + field.offset + 1, text.data(), text.size());
}

void FillRecord(std::uint8_t* record, std::uint64_t number) {
  for (std::size_t i = 0; i < kRecordSize; ++i) record[i] = Filler(number, i);
  const Caller& caller = kCallers[number % kCallerCount];
  PutField(record, kName, caller.name);
  PutField(record, kLocation, caller.location);
  PutField(record, kHandle, caller.handle);
}

constexpr const char* kUsage =
    "usage: makeboard DIR [--records N] [--config]\n"
    "Writes DIR/USERS.BBS, a user base of fictional callers: the sample board\n"
    "of 24 records, or N records cycling through its callers (--records 8 is\n"
    "the first page alone). --config also writes DIR/CONFIG.RA naming DIR, so\n"
    "that RA=DIR finds the board. An existing file is never overwritten.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// CONFIG.RA: one 6331-byte record of zeros but for the directory of the
// user base, a length-prefixed text at byte 995. A board's setup stores it
// with a final backslash, so that the directory followed by "USERS.BBS"
// names the user base: so does this.
constexpr std::size_t kConfigRecordSize = 6331;
constexpr std::size_t kBasePathOffset = 995;

bool WriteConfig(const std::string& directory) {
  const std::string path = directory + "/CONFIG.RA";
  const std::string stored = directory + "\\";
  if (stored.size() > 255) {
    std::fprintf(stderr, "makeboard: %s: directory name too long\n",
                 path.c_str());
    return false;
  }
  std::vector<std::uint8_t> record(kConfigRecordSize, 0);
  record[kBasePathOffset] = static_cast<std::uint8_t>(stored.size());
  std::memcpy(record.data() + kBasePathOffset + 1, stored.data(),
              stored.size());
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || !WriteAll(fd, record.data(), record.size()) ||
      ::close(fd) != 0) {
    std::fprintf(stderr, "makeboard: %s: %s\n", path.c_str(),
                 errno == EEXIST ? "already exists, not overwritten"
                                 : std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t records = kCallerCount;
  bool config = false;
  if (argc < 2) return Usage();
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (first.starts_with("-")) return Usage();
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--config") {
      config = true;
    } else if (option == "--records" && i + 1 < argc) {
      const char* number = argv[++i];
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = std::strtoull(number, &end, 10);
      if (errno != 0 || *number == '\0' || *number == '-' || *end != '\0') {
        return Usage();
      }
      records = n;
    } else {
      return Usage();
    }
  }

  const std::string path = std::string(argv[1]) + "/USERS.BBS";
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "makeboard: %s: %s\n", path.c_str(),
                 errno == EEXIST ? "already exists, not overwritten"
                                 : std::strerror(errno));
    return 1;
  }

  // Written a block of records at a time so that large boards go quickly.
  constexpr std::uint64_t kBlock = 256;
  std::vector<std::uint8_t> block(kBlock * kRecordSize);
  for (std::uint64_t first = 0; first < records; first += kBlock) {
    const std::uint64_t count = std::min(kBlock, records - first);
    for (std::uint64_t i = 0; i < count; ++i) {
      FillRecord(block.data() + i * kRecordSize, first + i);
    }
    if (!WriteAll(fd, block.data(), count * kRecordSize)) {
      std::fprintf(stderr, "makeboard: %s: %s\n", path.c_str(),
                   std::strerror(errno));
      ::close(fd);
      return 1;
    }
  }
  if (::close(fd) != 0) {
    std::fprintf(stderr, "makeboard: %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  if (config) {
    char* absolute = ::realpath(argv[1], nullptr);
    const bool written = absolute != nullptr && WriteConfig(absolute);
    std::free(absolute);
    if (!written) return 1;
  }
  return 0;
}
