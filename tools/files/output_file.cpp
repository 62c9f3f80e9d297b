#include "files/output_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "base/tool_error.h"
#include "files/file_identity.h"
#include "files/input_file.h"
#include "files/sys_error.h"
#include "files/windows_file_step.h"

#ifdef _WIN32
#include <windows.h>
// RtlGenRandom, from advapi32.dll.
#include <ntsecapi.h>
#include <stdlib.h>

#include <mutex>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vtool {

namespace {

constexpr char kTemporaryPrefix[] = ".veldarin-";
constexpr int kRandomLetters = 12;
// Each name is the prefix and 12 letters from 36: a collision is a
// planted file, and after this many the folder is not one to write in.
constexpr int kNameTries = 64;

bool RandomBytes(unsigned char* bytes, size_t n) {
#ifdef _WIN32
  return RtlGenRandom(bytes, static_cast<ULONG>(n)) != FALSE;
#else
  size_t done = 0;
  while (done < n) {
    const ssize_t got = getrandom(bytes + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
#endif
}

std::string RandomName() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomLetters];
  if (!RandomBytes(bytes, sizeof bytes))
    throw ToolError("no random bytes for a temporary file name");
  std::string name = kTemporaryPrefix;
  for (unsigned char b : bytes) name += kLetters[b % 36];
  return name;
}

// The live temporary files, where a signal handler can find them without
// taking a lock or allocating: a slot is claimed with its name written
// before `live` is set, and freed by clearing `live`.
constexpr int kSlots = 8;
struct Slot {
  std::atomic<bool> live{false};
#ifdef _WIN32
  char path[MAX_PATH * 4];
#else
  int dir = -1;
  char name[sizeof kTemporaryPrefix + kRandomLetters];
#endif
};
Slot g_slots[kSlots];

int ClaimSlot(const std::string& temporary, [[maybe_unused]] int dir) {
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = g_slots[i];
    if (s.live.load()) continue;
#ifdef _WIN32
    if (temporary.size() >= sizeof s.path) return -1;
    memcpy(s.path, temporary.c_str(), temporary.size() + 1);
#else
    memcpy(s.name, temporary.c_str(), temporary.size() + 1);
    s.dir = dir;
#endif
    s.live.store(true);
    return i;
  }
  return -1;  // more live outputs than slots: this one is not cleaned up
}

void FreeSlot(int slot) {
  if (slot >= 0) g_slots[slot].live.store(false);
}

IoError CannotWrite(const std::string& path, const std::string& why) {
  return IoError(path + ": cannot write: " + why, why);
}

}  // namespace

#ifdef _WIN32

namespace {

// The console handler runs on a thread of its own: commits and removals
// take this lock, and after the handler has run nothing is renamed.
std::mutex g_lock;
bool g_stopping = false;

// Marks the open file for deletion when its last handle closes (however
// the process ends: a console event, TerminateProcess, or under Wine any
// signal), or takes the mark back.
bool DeleteOnClose(void* handle, bool on) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = on ? TRUE : FALSE;
  return SetFileInformationByHandle(static_cast<HANDLE>(handle),
                                    FileDispositionInfo, &info,
                                    sizeof info) != 0;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  g_lock.lock();  // held to the end: no commit after this
  g_stopping = true;
  // A file not marked by DeleteOnClose goes by name; it is open with
  // FILE_SHARE_DELETE, so it goes when the process ends and closes it.
  for (Slot& s : g_slots)
    if (s.live.load()) DeleteFileA(s.path);
  // What the default handler does, with the status that says why (Wine's
  // default exits with 0, which a script would take for success).
  ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void RemoveTemporaryFilesOnSignals() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

CleanupSignalsBlocked::CleanupSignalsBlocked() {}
CleanupSignalsBlocked::~CleanupSignalsBlocked() {}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  CheckReplaceable(path);
  std::string dir, base;
  SplitPath(path, &dir, &base);
  const std::string folder = dir == "." ? "" : dir;  // ends in / \ or :
  for (int tries = 0;; ++tries) {
    const std::string temporary = folder + RandomName();
    std::lock_guard<std::mutex> hold(g_lock);
    // CREATE_NEW: never an existing file, nor through a link.
    HANDLE h =
        CreateFileA(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) &&
          tries < kNameTries)
        continue;
      throw CannotWrite(path, WindowsErrorText(error));
    }
    handle_ = h;
    temporary_ = temporary;
    if (DeleteOnClose(h, true)) {
      marked_ = true;  // nothing for the console handler to do by name
    } else {
      slot_ = ClaimSlot(temporary, -1);
    }
    return;
  }
}

OutputFile::~OutputFile() {
  if (committed_) return;
  std::lock_guard<std::mutex> hold(g_lock);
  CloseHandle(static_cast<HANDLE>(handle_));  // marked: that removes it
  if (!marked_) DeleteFileA(temporary_.c_str());
  FreeSlot(slot_);
}

void OutputFile::WriteAt(int64_t offset, const void* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    FileStep step = NextFileStep(offset, done, n);
    DWORD put = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_),
                   static_cast<const char*>(data) + done, step.size, &put,
                   &step.at))
      throw CannotWrite(path_, LastErrorText());
    if (put == 0) throw CannotWrite(path_, WindowsErrorText(ERROR_DISK_FULL));
    done += put;
  }
}

void OutputFile::Commit() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_stopping) throw FileError(path_, "interrupted");
  if (marked_ && !DeleteOnClose(handle_, false))
    throw FileError(path_,
                    "cannot keep the finished output: " + LastErrorText());
  marked_ = false;
  const bool closed = CloseHandle(static_cast<HANDLE>(handle_)) != 0;
  handle_ = INVALID_HANDLE_VALUE;
  committed_ = true;  // from here on this removes the file itself
  if (!closed) {
    const std::string why = LastErrorText();
    DeleteFileA(temporary_.c_str());
    FreeSlot(slot_);
    throw FileError(path_, "write failed: " + why);
  }
  // Between the close and the move the temporary file goes by its name
  // alone: an unpredictable name in the output's folder, where whoever
  // could swap it could as well replace the output.
  bool moved = false;
  if (GetFileAttributesA(path_.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // ReplaceFile keeps the replaced file's ACL and attributes, the
    // Windows side of keeping its mode.
    moved =
        ReplaceFileA(path_.c_str(), temporary_.c_str(), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
  }
  if (!moved)
    moved = MoveFileExA(temporary_.c_str(), path_.c_str(),
                        MOVEFILE_REPLACE_EXISTING) != 0;
  if (!moved) {
    const std::string why = LastErrorText();
    DeleteFileA(temporary_.c_str());
    FreeSlot(slot_);
    throw FileError(path_,
                    "cannot rename the finished output into place: " + why);
  }
  FreeSlot(slot_);
}

#else  // POSIX

namespace {

sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

extern "C" void OnCleanupSignal(int signal) {
  const int saved = errno;
  for (Slot& s : g_slots)
    if (s.live.load()) unlinkat(s.dir, s.name, 0);
  // SA_RESETHAND has put back the default action; the signal, blocked
  // while this runs, is taken again when it returns and ends the tool.
  raise(signal);
  errno = saved;
}

// The umask, read once: reading it means setting it.
mode_t Umask() {
  static const mode_t mask = [] {
    const mode_t m = umask(022);
    umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

void RemoveTemporaryFilesOnSignals() {
  Umask();
  const sigset_t all = CleanupSignals();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
      continue;  // nohup and the like keep their meaning
    struct sigaction action {};
    action.sa_handler = OnCleanupSignal;
    action.sa_mask = all;
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

CleanupSignalsBlocked::CleanupSignalsBlocked() {
  const sigset_t all = CleanupSignals();
  pthread_sigmask(SIG_BLOCK, &all, &saved_);
}

CleanupSignalsBlocked::~CleanupSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  std::string dir;
  SplitPath(path, &dir, &base_);
  if (base_.empty() || base_ == "." || base_ == "..")
    throw FileError(path, "names a folder, not a file");
#ifdef O_PATH
  const int dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  const int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  dir_ = open(dir.c_str(), dir_flags);
  if (dir_ < 0) throw CannotWrite(path, ErrnoText(errno));
  try {
    // What it replaces, through a link if it is one: the mode is that of
    // the file whose content the output takes over.
    struct stat old;
    const bool replaces = fstatat(dir_, base_.c_str(), &old, 0) == 0;
    if (replaces && !S_ISREG(old.st_mode))
      throw NotReplaceable(
          path, S_ISDIR(old.st_mode) ? "a folder" : "a device or FIFO");
    for (int tries = 0;; ++tries) {
      const std::string name = RandomName();
      CleanupSignalsBlocked blocked;
      // Created here or not at all: O_EXCL refuses any existing name, a
      // link included, and the file is the user's alone until its mode is
      // set below.
      const int fd =
          openat(dir_, name.c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno == EEXIST && tries < kNameTries) continue;
        throw CannotWrite(path, ErrnoText(errno));
      }
      fd_ = fd;
      temporary_ = name;
      slot_ = ClaimSlot(name, dir_);
      break;
    }
    mode_t mode = 0666 & ~Umask();
    if (replaces) {
      mode = old.st_mode & 0777;
      // The group too, where the user may: else the group's bits would
      // open the file to the user's own group.
      if (fchown(fd_, old.st_uid, old.st_gid) != 0 &&
          fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0)
        mode &= ~static_cast<mode_t>(S_IRWXG);
    }
    if (fchmod(fd_, mode) != 0) throw CannotWrite(path, ErrnoText(errno));
  } catch (...) {
    {
      CleanupSignalsBlocked blocked;
      if (fd_ >= 0) {
        unlinkat(dir_, temporary_.c_str(), 0);
        close(fd_);
      }
      FreeSlot(slot_);
    }
    close(dir_);
    throw;
  }
}

OutputFile::~OutputFile() {
  {
    CleanupSignalsBlocked blocked;
    if (!committed_ && !temporary_.empty())
      unlinkat(dir_, temporary_.c_str(), 0);
    FreeSlot(slot_);
  }
  if (fd_ >= 0) close(fd_);
  close(dir_);
}

void OutputFile::WriteAt(int64_t offset, const void* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t put =
        pwrite(fd_, static_cast<const char*>(data) + done, n - done,
               static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (put < 0) {
      if (errno == EINTR) continue;
      throw CannotWrite(path_, ErrnoText(errno));
    }
    if (put == 0) throw CannotWrite(path_, ErrnoText(ENOSPC));
    done += static_cast<size_t>(put);
  }
}

void OutputFile::Commit() {
  CleanupSignalsBlocked blocked;
  // The name must still lead to the file written: someone who can write
  // to the folder could have put another there.
  struct stat mine, named;
  if (fstat(fd_, &mine) != 0 ||
      fstatat(dir_, temporary_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
    temporary_.clear();  // not ours to remove
    throw FileError(path_,
                    "its temporary file was moved or replaced while it was "
                    "written; nothing was changed");
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0)
    throw FileError(path_, "write failed: " + ErrnoText(errno));
  if (renameat(dir_, temporary_.c_str(), dir_, base_.c_str()) != 0)
    throw FileError(path_, "cannot rename the finished output into place: " +
                               ErrnoText(errno));
  committed_ = true;
  FreeSlot(slot_);  // the name is the output's now: not the handler's
  slot_ = -1;
}

#endif

}  // namespace vtool
