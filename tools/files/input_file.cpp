// SPDX-License-Identifier: BSD-3-Clause
#include "files/input_file.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "files/sys_error.h"
#include "files/windows_file_step.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vtool {

namespace {

ToolError CannotOpen(const std::string& path, const std::string& why) {
  return FileError(path, "cannot open: " + why);
}

ToolError NotRegular(const std::string& path, const char* kind) {
  return FileError(path, std::string("not a regular file (") + kind + ")");
}

IoError CannotRead(const std::string& path, const std::string& why) {
  return IoError(path + ": cannot read: " + why, why);
}

#ifndef _WIN32
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}
#endif

}  // namespace

#ifdef _WIN32

InputFile::InputFile(const std::string& path) : path_(path) {
  // Wine gives no attributes for a FIFO or a device, and opens either
  // without waiting: GetFileType below refuses them.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw NotRegular(path, "a folder");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw CannotOpen(path, LastErrorText());
  // A console, a device or a pipe: nothing is read from it.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    throw NotRegular(path, "a device or pipe");
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    const std::string why = LastErrorText();
    CloseHandle(h);
    throw CannotOpen(path, why);
  }
  handle_ = h;
  size_ = size.QuadPart;
}

InputFile::~InputFile() { CloseHandle(static_cast<HANDLE>(handle_)); }

size_t InputFile::ReadAt(int64_t offset, void* data, size_t n) const {
  size_t done = 0;
  while (done < n) {
    FileStep step = NextFileStep(offset, done, n);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), static_cast<char*>(data) + done,
                  step.size, &got, &step.at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      throw CannotRead(path_, WindowsErrorText(error));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

#else

InputFile::InputFile(const std::string& path) : path_(path) {
  // stat first: opening a FIFO or some devices for reading waits for a
  // writer (or a line), for ever.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw CannotOpen(path, ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) throw NotRegular(path, KindOf(st.st_mode));
  // O_NONBLOCK: should the name lead to a FIFO by now, the open still
  // returns at once, and fstat refuses it. On a regular file it changes
  // nothing.
  const int fd =
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw CannotOpen(path, ErrnoText(errno));
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const char* kind = KindOf(st.st_mode);
    close(fd);
    throw NotRegular(path, kind);
  }
  fd_ = fd;
  size_ = static_cast<int64_t>(st.st_size);
}

InputFile::~InputFile() { close(fd_); }

size_t InputFile::ReadAt(int64_t offset, void* data, size_t n) const {
  size_t done = 0;
  while (done < n) {
    const ssize_t got =
        pread(fd_, static_cast<char*>(data) + done, n - done,
              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw CannotRead(path_, ErrnoText(errno));
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

#endif

size_t MemorySource::ReadAt(int64_t offset, void* data, size_t n) const {
  if (offset < 0 || static_cast<uint64_t>(offset) >= size_) return 0;
  const size_t at = static_cast<size_t>(offset);
  const size_t count = std::min(n, size_ - at);
  memcpy(data, data_ + at, count);
  return count;
}

}  // namespace vtool
