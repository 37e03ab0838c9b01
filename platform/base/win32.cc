// What every Windows file of the platform shares: Windows errors as DOS
// codes, errno values and plain words, and texts between code page 437 and
// the system's wide characters.

#include "platform/base/win32.h"

#include <windows.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/base/cp437.h"
#include "platform/base/doscodes.h"

namespace platform {

// Windows error to DOS code; the names the DOS services used for the same
// failures keep their numbers:
//
//   Windows error                                DOS code
//   ERROR_FILE_NOT_FOUND                         2 file not found
//   ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME,
//   ERROR_BAD_PATHNAME, ERROR_INVALID_DRIVE,
//   ERROR_FILENAME_EXCED_RANGE, ERROR_DIRECTORY  3 path not found
//   ERROR_TOO_MANY_OPEN_FILES                    4 too many open files
//   ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
//   ERROR_LOCK_VIOLATION, ERROR_WRITE_PROTECT     5 access denied
//   ERROR_INVALID_HANDLE                         6 invalid handle
//   ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY   8 not enough memory
//   ERROR_WRITE_FAULT                            29 write fault
//   ERROR_READ_FAULT                             30 read fault
//   anything else                                31 general failure
int DosErrorFromWindows(unsigned long error) {
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND: return kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY: return kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return kAccessDenied;
    case ERROR_INVALID_HANDLE: return kInvalidHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return kNotEnoughMemory;
    case ERROR_WRITE_FAULT: return kWriteFault;
    case ERROR_READ_FAULT: return kReadFault;
    default: return kGeneralFailure;
  }
}

std::string WindowsErrorReason(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return "no such file";
    case ERROR_PATH_NOT_FOUND: return "no such directory";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return "not a valid name";
    case ERROR_INVALID_DRIVE: return "no such drive";
    case ERROR_FILENAME_EXCED_RANGE: return "name too long";
    case ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "locked by another process";
    case ERROR_WRITE_PROTECT: return "the disk is write-protected";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "not enough memory";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left on device";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return "the reader went away (broken pipe)";
    default: return "system error " + std::to_string(error);
  }
}

int ErrnoFromWindows(unsigned long error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
  }
}

std::wstring WideFromCp437(std::string_view bytes) {
  std::wstring wide;
  for (const char byte : bytes) {
    const char32_t point = Cp437CodePoint(static_cast<std::uint8_t>(byte));
    // Below 0x20 a name holds the byte itself, as DOS stored it.
    wide.push_back(static_cast<unsigned char>(byte) < 0x20
                       ? static_cast<wchar_t>(static_cast<unsigned char>(byte))
                       : static_cast<wchar_t>(point));
  }
  return wide;
}

std::string Cp437FromWide(std::wstring_view wide) {
  std::string bytes;
  for (const wchar_t c : wide) {
    const auto point = static_cast<char32_t>(c);
    const auto code = point < 0x20 ? std::optional<std::uint8_t>(point)
                                   : Cp437FromCodePoint(point);
    bytes.push_back(static_cast<char>(code.value_or('?')));
  }
  return bytes;
}

}  // namespace platform
