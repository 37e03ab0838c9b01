// maploop: the least any restyler in place can do through the page cache,
// as a second yardstick for stylebatch. Maps the whole file shared, makes
// every page writable in one call up front, restyles the Name, Location and
// Handle of every 1016-byte record in place with the same style as the
// benchmark's stylebatch run (FunText), and flushes once with fdatasync.
//
//   maploop FILE     prints the number of records restyled

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stylekit/styles.h"

namespace {

constexpr std::size_t kRecordSize = 1016;
struct Field {
  std::size_t offset, width;
};
constexpr Field kFields[] = {{0, 35}, {36, 25}, {266, 35}};

int Fail(const char* path, const char* what) {
  std::fprintf(stderr, "maploop: %s: %s: %s\n", path, what,
               std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: maploop FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR);
  if (fd < 0) return Fail(argv[1], "open");
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Fail(argv[1], "fstat");
  const std::size_t records =
      static_cast<std::size_t>(info.st_size) / kRecordSize;
  if (records > 0) {
    const std::size_t length = records * kRecordSize;
    void* map =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return Fail(argv[1], "mmap");
#ifdef MADV_POPULATE_WRITE
    if (::madvise(map, length, MADV_POPULATE_WRITE) != 0) {
      return Fail(argv[1], "madvise");
    }
#endif
    auto* bytes = static_cast<char*>(map);
    for (std::size_t n = 0; n < records; ++n) {
      char* record = bytes + n * kRecordSize;
      for (const Field& field : kFields) {
        const std::size_t size = std::min<std::size_t>(
            static_cast<unsigned char>(record[field.offset]), field.width);
        const ShortString styled =
            FunText(ShortString(record + field.offset + 1, size));
        std::memcpy(record + field.offset + 1, styled.data(), size);
      }
    }
    if (::munmap(map, length) != 0) return Fail(argv[1], "munmap");
  }
  if (::fdatasync(fd) != 0) return Fail(argv[1], "fdatasync");
  ::close(fd);
  std::printf("%zu\n", records);
  return 0;
}
