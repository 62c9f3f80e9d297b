/*
 * Writes output files so that the final name changes only once the content is complete.
 * CommitAtomically hands its callback a temporary name, and the callback normally opens it with
 * OpenForWrite and ends with CloseWritten, whose throw stops the rename.
 */
#include "output_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "tool_error.h"

#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vtool {

namespace {

// Staying in the same folder lets rename work, as it cannot cross file systems. The process id
// keeps parallel runs apart.
std::string TemporaryName(const std::string& path) {
#ifdef _WIN32
  const int pid = _getpid();
#else
  const int pid = static_cast<int>(getpid());
#endif
  return path + ".tmp-" + std::to_string(pid);
}

bool ReplaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

FILE* OpenForWrite(const std::string& path, const std::string& shown,
                   const char* mode) {
  FILE* f = fopen(path.c_str(), mode);
  if (f == nullptr)
    throw FileError(shown, std::string("cannot write: ") + strerror(errno));
  return f;
}

void CloseWritten(FILE* file, const std::string& shown) {
  // Read before fclose, after which the stream may not be touched.
  const bool failed = ferror(file) != 0;
  if (fclose(file) != 0 || failed)
    throw FileError(shown, std::string("write failed: ") + strerror(errno));
}

void CommitAtomically(const std::string& path,
                      const std::function<void(const std::string&)>& write) {
  const std::string tmp = TemporaryName(path);
  try {
    write(tmp);
  } catch (...) {
    // A half-written file is removed, then the callback's own exception goes on unchanged.
    remove(tmp.c_str());
    throw;
  }
  if (!ReplaceFile(tmp, path)) {
    const std::string why = strerror(errno);
    remove(tmp.c_str());
    throw FileError(path,
                    "cannot rename the finished output into place: " + why);
  }
}

bool SameFile(const std::string& a, const std::string& b) {
#ifdef _WIN32
  char fa[MAX_PATH], fb[MAX_PATH];
  if (_fullpath(fa, a.c_str(), MAX_PATH) == nullptr ||
      _fullpath(fb, b.c_str(), MAX_PATH) == nullptr)
    return false;
  return _stricmp(fa, fb) == 0;
#else
  struct stat sa, sb;
  // An output that does not exist yet fails stat and so matches no input.
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // Device and inode also catch links and different spellings of one path.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

}  // namespace vtool
