// SPDX-License-Identifier: BSD-3-Clause
#include "files/file_identity.h"

#include "base/tool_error.h"

#ifdef _WIN32
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace vtool {

// Splits at the last separator. On POSIX "a/b" gives "a" and "b", "/b" gives "/" and "b", and "a/"
// gives "a" and an empty base; a bare "b" gets the folder ".", so dir is never empty. Neither
// output may be path itself, which is read again after the first of them is written.
void SplitPath(const std::string& path, std::string* dir, std::string* base) {
#ifdef _WIN32
  // The colon counts too, so "C:x" splits into "C:" and "x".
  const size_t slash = path.find_last_of("/\\:");
#else
  const size_t slash = path.find_last_of('/');
#endif
  if (slash == std::string::npos) {
    dir->assign(1, '.');  // (assigning "." trips a false -Wrestrict in GCC 12)
    *base = path;
    return;
  }
  *base = path.substr(slash + 1);
#ifdef _WIN32
  *dir = path.substr(0, slash + 1);  // "C:" and "C:\" keep their meaning
#else
  *dir = path.substr(0, slash == 0 ? 1 : slash);
#endif
}

ToolError NotReplaceable(const std::string& path, const char* kind) {
  return FileError(path, std::string("not a regular file (") + kind +
                             "); an output replaces a file whole");
}

#ifdef _WIN32

void CheckReplaceable(const std::string& path) {
  // Folders are tested first: the open below lacks FILE_FLAG_BACKUP_SEMANTICS, so it fails on a
  // folder, which would then pass for a new file.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw NotReplaceable(path, "a folder");
  // Opened for no access at all, which never waits: only its type is read.
  HANDLE h = CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return;  // a new file, or the error comes later
  const DWORD type = GetFileType(h);
  // Closed before the throw, which would otherwise leak the handle.
  CloseHandle(h);
  if (type != FILE_TYPE_DISK) throw NotReplaceable(path, "a device or pipe");
}

bool IdentityOf(const std::string& path, FileId* id) {
  // No access at all, and folders too: only the identity is read.
  HANDLE h = CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!known) return false;
  id->device = info.dwVolumeSerialNumber;
  // Widened before the shift, since shifting 32 bits by 32 is undefined; high 1 and low 2 give
  // 0x100000002.
  id->index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (GetFileAttributesA(a.c_str()) == INVALID_FILE_ATTRIBUTES ||
      GetFileAttributesA(b.c_str()) == INVALID_FILE_ATTRIBUTES)
    return false;
  return SameTarget(a, b);
}

// Compares full names without regard to case. _fullpath works on the name alone, so neither file
// need exist yet; a name too long for the buffer counts as different.
bool SameTarget(const std::string& a, const std::string& b) {
  char fa[MAX_PATH * 4], fb[MAX_PATH * 4];
  if (_fullpath(fa, a.c_str(), sizeof fa) == nullptr ||
      _fullpath(fb, b.c_str(), sizeof fb) == nullptr)
    return false;
  return _stricmp(fa, fb) == 0;
}

#else  // POSIX

void CheckReplaceable(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a regular file passes. A path that cannot be read passes too,
  // as a new file does.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw NotReplaceable(path,
                         S_ISDIR(st.st_mode) ? "a folder" : "a device or FIFO");
}

bool IdentityOf(const std::string& path, FileId* id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  id->device = static_cast<uint64_t>(st.st_dev);
  id->index = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  FileId ia, ib;
  return IdentityOf(a, &ia) && IdentityOf(b, &ib) && ia == ib;
}

bool SameTarget(const std::string& a, const std::string& b) {
  // Identity settles it when both exist. Otherwise the names must match exactly and their folders
  // be one existing folder: "out/x" and "./out/x" match before x is made, if out exists.
  if (SameFile(a, b)) return true;
  std::string dir_a, base_a, dir_b, base_b;
  SplitPath(a, &dir_a, &base_a);
  SplitPath(b, &dir_b, &base_b);
  return base_a == base_b && SameFile(dir_a, dir_b);
}

#endif

}  // namespace vtool
