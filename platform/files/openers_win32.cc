// The other processes that may write a file, on Windows: the system's own
// sharing rules tell whether there is one, and the Restart Manager, where
// it keeps count, which processes have the file open.
//
// An opening that shares the file only for reading fails with a sharing
// violation while any handle of the file has write access, so it finds a
// board that keeps the user base open for writing. It cannot tell our own
// write access from another process's: it is made only while this process
// holds none (win32.h: SetWriteAccess). The opening is given up at once; it
// keeps no writer out for longer than the one call.

#include <windows.h>
// After windows.h, which it needs.
#include <restartmanager.h>

#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/files/win32file.h"

namespace platform {
namespace {

// The full name of the file open on `handle`, as the Restart Manager takes
// it ("C:\BBS\USERS.BBS"); empty when the system gives none.
std::wstring FullName(HANDLE handle) {
  std::wstring name(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(handle, name.data(),
                                        static_cast<DWORD>(name.size()), 0);
  if (n >= name.size()) {
    name.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(handle, name.data(),
                                    static_cast<DWORD>(name.size()), 0);
  }
  if (n == 0 || n >= name.size()) return {};
  name.resize(n);
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + name.substr(8);
  if (name.rfind(L"\\\\?\\", 0) == 0) name.erase(0, 4);
  return name;
}

// "stylebatch.exe" for C:\BBS\stylebatch.exe; the name the Restart Manager
// gives where the process cannot be asked.
std::string ProcessName(const RM_PROCESS_INFO& info) {
  std::wstring name(info.strAppName);
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       info.Process.dwProcessId);
  if (process != nullptr) {
    std::wstring image(MAX_PATH, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (::QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
      image.resize(size);
      name = image.substr(image.find_last_of(L"\\/") + 1);
    }
    ::CloseHandle(process);
  }
  return Cp437FromWide(name);
}

// The first process other than this one that the Restart Manager lists
// with the file open, as "open in NAME, pid N", as other systems name one.
std::string HolderReason(HANDLE handle) {
  const std::wstring name = FullName(handle);
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (name.empty() || ::RmStartSession(&session, 0, key) != ERROR_SUCCESS) {
    return "open in another process";
  }
  LPCWSTR files[] = {name.c_str()};
  std::vector<RM_PROCESS_INFO> infos;
  if (::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) ==
      ERROR_SUCCESS) {
    // The list may grow between the two calls: asked again while it does.
    for (int tries = 0; tries < 4; ++tries) {
      UINT needed = 0;
      auto count = static_cast<UINT>(infos.size());
      DWORD reasons = 0;
      const DWORD error =
          ::RmGetList(session, &needed, &count, infos.data(), &reasons);
      if (error == ERROR_MORE_DATA) {
        infos.resize(needed);
        continue;
      }
      infos.resize(error == ERROR_SUCCESS ? count : 0);
      break;
    }
  }
  ::RmEndSession(session);
  const DWORD self = ::GetCurrentProcessId();
  for (const RM_PROCESS_INFO& info : infos) {
    if (info.Process.dwProcessId == self) continue;
    return "open in " + ProcessName(info) + ", pid " +
           std::to_string(info.Process.dwProcessId);
  }
  return "open in another process";
}

}  // namespace

int OthersWriting(const DosFile& file) {
  const HANDLE handle = FileHandle(file);
  // Our own write access would fail the opening too.
  if (handle == INVALID_HANDLE_VALUE || HasWriteAccess(file)) return -1;
  const HANDLE probe = ::ReOpenFile(handle, GENERIC_READ, FILE_SHARE_READ, 0);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return 0;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION ? 1 : -1;
}

std::string WaitForWriters(const DosFile& file, std::int64_t deadline) {
  // A look costs one opening: a writer that goes within the wait is seen
  // within a millisecond.
  while (OthersWriting(file) > 0) {
    if (MonotonicMs() >= deadline) return HolderReason(FileHandle(file));
    PauseMs(1);
  }
  return {};
}

}  // namespace platform
