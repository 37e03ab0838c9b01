// What an operation that can fail gives back: 0, or the DOS code of its
// failure with the failure's plain words for the reason line ("no space left
// on device", "open in dosbox, pid 4242"; empty when the code alone says
// it). A status must be looked at: dropping one does not compile quietly.
#pragma once

#include <string>
#include <utility>

namespace platform {

class [[nodiscard]] Status {
 public:
  Status() = default;
  explicit Status(int code, std::string reason = {})
      : code_(code), reason_(std::move(reason)) {}

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  const std::string& reason() const { return reason_; }
  // A status and the code it stands for compare equal.
  friend bool operator==(const Status& status, int code) {
    return status.code_ == code;
  }

 private:
  int code_ = 0;
  std::string reason_;
};

inline Status Ok() { return Status(); }

}  // namespace platform
