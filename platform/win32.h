// What the Windows files of this folder share: the handle of an open file,
// Windows errors in DOS codes, errno values and plain words, and names and
// texts between code page 437 and the system's wide characters.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dosfile.h"

namespace platform {

// The handle of an open file; INVALID_HANDLE_VALUE for a closed one.
HANDLE FileHandle(const DosFile& file);

// A Windows error (GetLastError) as a DOS code (table in dosfile_win32.cc),
// as the errno value of the same failure, and in plain words.
int DosErrorFromWindows(unsigned long error);
int ErrnoFromWindows(unsigned long error);
std::string WindowsErrorReason(unsigned long error);

// The break flag's value when the console window is closed or the user logs
// off, the hang-up of a console.
inline constexpr int kConsoleClosed = 1;

// The bytes the key decoder takes for the PC key of a console key event
// (nothing for a key released, or one that is only a modifier), appended
// once for each repeat.
void AppendKeyBytes(const KEY_EVENT_RECORD& key, std::string& bytes);

// An OVERLAPPED that names a byte position, for positioned reads and writes
// and for the ranges of locks.
inline OVERLAPPED OverlappedAt(std::int64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return at;
}

// Code page 437 bytes as wide characters, each through the code page 437
// table (bytes below 0x20 stay themselves), and back: each character its
// code, '?' where the code page has none.
std::wstring WideFromCp437(std::string_view bytes);
std::string Cp437FromWide(std::wstring_view wide);

}  // namespace platform
