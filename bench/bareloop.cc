// bareloop: the least any restyler that rewrites records in place must do,
// as a yardstick for stylebatch. For every 1016-byte record of the file:
// one pread of it and one pwrite of the same bytes over it, nothing else;
// at the end one fdatasync, so that the time includes getting the records
// onto the disk, as stylebatch's does.
//
//   bareloop FILE     prints the number of records rewritten

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bareloop FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR);
  if (fd < 0) {
    std::fprintf(stderr, "bareloop: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  constexpr ssize_t kRecordSize = 1016;
  unsigned char record[kRecordSize];
  long records = 0;
  for (off_t at = 0;; at += kRecordSize) {
    const ssize_t got = ::pread(fd, record, kRecordSize, at);
    if (got == 0) break;
    if (got != kRecordSize ||
        ::pwrite(fd, record, kRecordSize, at) != kRecordSize) {
      std::fprintf(
          stderr, "bareloop: record %ld: %s\n", records,
          got < 0 ? std::strerror(errno) : "short record or failed write");
      return 1;
    }
    ++records;
  }
  // A device without a disk behind it (/dev/null) has nothing to flush.
  if (::fdatasync(fd) != 0 && errno != EINVAL) {
    std::fprintf(stderr, "bareloop: flush: %s\n", std::strerror(errno));
    return 1;
  }
  ::close(fd);
  std::printf("%ld\n", records);
  return 0;
}
