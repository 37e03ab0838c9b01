// The reason line and its words, the same on every system; where the line
// goes and the system's own words are in errorline_posix.cc and
// errorline_win32.cc.

#include "platform/process/errorline.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/base/doscodes.h"
#include "platform/process/errorline_parts.h"

namespace platform {
namespace {

// Kept as it was given, not escaped: ErrorLine escapes it each time a line is made.
std::string g_program = "namesmith";

// What the signal handlers write with, prepared before: "PROGRAM: ended by ".
char g_signal_prefix[128] = "namesmith: ended by ";
// 20 is the length of the default text above without its terminating zero. It must change with
// that text.
volatile std::sig_atomic_t g_signal_prefix_size = 20;
// The length of the valid UTF-8 sequence at the start of `text` that
// encodes a printable character (not a C1 control), or 0.
std::size_t PrintableUtf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  // Reads the first byte unchecked, so `text` must not be empty; AppendSafe's loop calls it only
  // while bytes are left.
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms of ASCII; like a stray
  // continuation byte (80 to BF), they end in the 0 below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080 to U+009F are controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // A second byte under 90 would be an overlong form of a character below U+10000.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // The size is tested first, so that a sequence cut off by the end of the text is refused before
  // its missing bytes are read. Only the second byte has a narrowed range; later ones take the
  // full 80 to BF.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Copies printable text as it is and spells out the rest byte by byte. After a bad byte it goes on
// at the very next one, so FF E9 'b' becomes \xff\xe9b and the letter is not swallowed. Every pass
// removes at least one byte, so the loop ends.
void AppendSafe(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    // DEL (7F) fails both tests, keeps length 0 and is escaped like the controls below 20.
    if (byte >= 0x20 && byte < 0x7F) {
      length = 1;
    } else if (byte >= 0x80) {
      length = PrintableUtf8Length(text);
    }
    if (length > 0) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
      text.remove_prefix(1);
    }
  }
}

}  // namespace

// The code's plain words stand in only when there are no findings at all. Names and reasons both
// pass through AppendSafe, as a reason may hold the system's own text.
std::string ErrorLine(std::string_view program,
                      const std::vector<Finding>& findings, int exit_code) {
  std::string line;
  AppendSafe(line, program);
  line += ": ";
  if (findings.empty()) line += CodeReason(exit_code);
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (i > 0) line += "; ";
    if (!findings[i].subject.empty()) {
      // Respelt first and escaped after, so that the UTF-8 check sees the spelling that is written
      // out.
      AppendSafe(line, NameAsShown(findings[i].subject));
      line += ": ";
    }
    AppendSafe(line, findings[i].reason);
  }
  line += " (exit code ";
  // The mask gives what a parent process sees: 261 is shown as 5, and -1 as 255.
  line += std::to_string(exit_code & 255);
  line += ')';
  return line;
}

std::string ErrnoReason(int error) {
  switch (error) {
    case ENOENT: return "no such file";
    case ENOTDIR: return "a part of the path is not a directory";
    case ENAMETOOLONG: return "name too long";
    case ELOOP: return "too many levels of symbolic links";
    case EMFILE: return "too many open files";
    case ENFILE: return "too many open files in the system";
    case EACCES: return "permission denied";
    case EPERM: return "operation not permitted";
    case EISDIR: return "is a directory";
    case EROFS: return "read-only file system";
    case ETXTBSY: return "in use as a running program";
    case EBUSY: return "device or resource busy";
    case EBADF: return "not open (bad file descriptor)";
    case ENOMEM: return "not enough memory";
    case EIO: return "input/output error";
    case ENOSPC: return "no space left on device";
    case EFBIG: return "file too large";
#ifdef EDQUOT
    // Not every system defines this number, hence the guard.
    case EDQUOT: return "disk quota exceeded";
#endif
    case EPIPE: return "the reader went away (broken pipe)";
    case ETIMEDOUT: return "not taken in time, given up";
    case ENXIO:
    case ENODEV: return "no such device";
    default: break;
  }
  // The system's own words, as the other reasons begin: in lower case.
  std::string text = std::strerror(error);
  // Compares with A to Z directly, so the locale plays no part and a text starting with any other
  // character stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] += 'a' - 'A';
  return text;
}

// Each result is a string literal, so the view stays valid for good.
std::string_view CodeReason(int code) {
  switch (code) {
    case kFileNotFound: return "no such file";
    case kPathNotFound: return "no such directory";
    case kTooManyOpenFiles: return "too many open files";
    case kAccessDenied: return "access denied";
    case kInvalidHandle: return "not open (invalid handle)";
    case kNotEnoughMemory: return "not enough memory";
    case kWriteFault: return "write fault";
    case kReadFault: return "read fault";
    case kGeneralFailure: return "general failure";
    case kInvalidData: return "invalid data";
    case kDiskReadError: return "the file ends part-way through a record";
    case kDiskWriteError: return "a record could not be written whole";
    case kFileNotOpen: return "the file is not open";
    case kBreakEnd: return "interrupted";
    default: return "failed";
  }
}

// Escapes the name now, because a signal's handler may not allocate and can only copy ready bytes.
// A long name is cut: 120 plain characters and the 11 of ": ended by " make 131, so the last 3 are
// dropped to fit 128.
void SetProgramName(std::string_view name) {
  g_program = name;
  std::string prefix;
  AppendSafe(prefix, name);
  prefix += ": ended by ";
  const std::size_t size = std::min(prefix.size(), sizeof g_signal_prefix);
  std::copy_n(prefix.data(), size, g_signal_prefix);
  g_signal_prefix_size = static_cast<std::sig_atomic_t>(size);
}

const std::string& ProgramName() { return g_program; }

// The bytes carry no terminating zero once SetProgramName has filled the buffer; callers must go
// by `size`.
const char* SignalLinePrefix(std::size_t& size) {
  size = static_cast<std::size_t>(g_signal_prefix_size);
  return g_signal_prefix;
}

// Takes the number as an argument instead of reading errno, which the calls made to find the
// output's name may change.
Finding OutputFailure(int error) {
  return {StandardOutputName(), ErrnoReason(error)};
}

std::string FailureLine(int exit_code, const std::vector<Finding>& reason) {
  return ErrorLine(g_program, reason, exit_code);
}

}  // namespace platform
