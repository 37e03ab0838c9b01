// What every system keeps of the pass under way (sharedfile.h), for the
// way out and the reason line: the file the pass began on, the range of
// records LockForRewrite holds on it, whether the file's identity was
// taken, and why the last call failed. Each system keeps beside it how it
// knows the file again, for CheckStillNamed. Used by the file layer only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dosfile.h"

namespace platform {

struct PassInHand {
  int fd = -1;         // the file the pass began on
  bool known = false;  // the system's identity of the file was taken
  // The range LockForRewrite holds on it, if any.
  bool locked = false;
  std::int64_t lock_start = 0, lock_length = 0;
  std::string failure;  // why the last call failed (TakePassFailure)
};

// The pass under way; fd is -1 when there is none.
PassInHand& ThePass();
// A pass begins on `file`: nothing of an earlier one is kept.
void BeginPassInHand(const DosFile& file);
// The pass is over: nothing is held for it any more.
void EndPassInHand();
// The code of a failure, with its reason kept for TakePassFailure.
int KeepPassFailure(int code, std::string reason);
// LockForRewrite took, or UnlockForRewrite let go of, a range on `file`:
// noted when it is the pass's file, so that AbandonPass lets it go.
void NoteRangeLocked(const DosFile& file, std::int64_t start,
                     std::int64_t length);
void NoteRangeUnlocked(const DosFile& file);

}  // namespace platform
