// A watch on one open file: what other processes did to it, as the system
// tells it when it happens (inotify on Linux): the file opened, written
// (write calls, a cut, or a writer closing it; stores through another
// process's shared mapping are not told until that process closes it), or
// more happened than the system kept (its queue overflowed), which counts as
// written. The events name no process: the caller keeps its own opens and
// writes of the file out of the stretches it asks about.
#pragma once

#include "platform/files/dosfile.h"

namespace platform {

struct WatchNews {
  bool opened = false;  // another opening of the file
  bool wrote = false;   // written, cut, closed after writing, or overflow
};

class FileWatch {
 public:
  FileWatch() = default;
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  ~FileWatch() { Stop(); }

  // Starts watching the file open on `file`. False where the system cannot
  // watch it (no such service, or its limits are reached): the caller then
  // knows nothing of what others do.
  bool Start(const DosFile& file);
  bool watching() const { return fd_ >= 0; }
  // What happened since Start or the last Take; never waits.
  WatchNews Take();
  void Stop();

 private:
  int fd_ = -1;
};

}  // namespace platform
