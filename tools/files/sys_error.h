// SPDX-License-Identifier: BSD-3-Clause
// The reason the system gives for a failed call, as one short phrase:
// strerror natively; on Windows the errno text for the common faults, so
// that both tools say the same, else the system's own message.
#pragma once

#include <errno.h>
#include <string.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vtool {

inline std::string ErrnoText(int error) { return strerror(error); }

#ifdef _WIN32
inline std::string WindowsErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ErrnoText(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ErrnoText(EACCES);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrnoText(EEXIST);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrnoText(ENOSPC);
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrnoText(ENAMETOOLONG);
    case ERROR_TOO_MANY_OPEN_FILES:
      return ErrnoText(EMFILE);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ErrnoText(ENOMEM);
    default:
      break;
  }
  char text[256];
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' ||
                   text[n - 1] == ' ' || text[n - 1] == '.'))
    --n;
  if (n == 0) return "Windows error " + std::to_string(error);
  return std::string(text, n);
}

inline std::string LastErrorText() { return WindowsErrorText(GetLastError()); }
#else
inline std::string LastErrorText() { return ErrnoText(errno); }
#endif

}  // namespace vtool
