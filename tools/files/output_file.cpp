// SPDX-License-Identifier: BSD-3-Clause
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
// taking a lock or allocating: each slot holds the path of one, set by
// compare-and-swap into an empty slot and cleared when the file is
// committed or gone. Slots come in chunks, linked once and never freed,
// so that any number of files (a folder output of thousands) is covered.
constexpr int kChunkSlots = 64;
struct SlotChunk {
  std::atomic<const char*> path[kChunkSlots] = {};
  std::atomic<SlotChunk*> next{nullptr};
};
SlotChunk g_slots;

std::atomic<const char*>* ClaimSlot(const char* path) {
  for (SlotChunk* chunk = &g_slots;;) {
    for (std::atomic<const char*>& slot : chunk->path) {
      const char* empty = nullptr;
      if (slot.load() == nullptr && slot.compare_exchange_strong(empty, path))
        return &slot;
    }
    SlotChunk* next = chunk->next.load();
    if (next == nullptr) {
      SlotChunk* made = new SlotChunk;
      if (chunk->next.compare_exchange_strong(next, made)) {
        next = made;
      } else {
        delete made;  // another thread linked one first: next is it
      }
    }
    chunk = next;
  }
}

void FreeSlot(std::atomic<const char*>* slot) {
  if (slot != nullptr) slot->store(nullptr);
}

// Calls remove(path) for every live temporary file; safe in a handler.
template <typename Remove>
void RemoveLive(Remove remove) {
  for (SlotChunk* chunk = &g_slots; chunk != nullptr;
       chunk = chunk->next.load())
    for (std::atomic<const char*>& slot : chunk->path)
      if (const char* path = slot.load()) remove(path);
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
  RemoveLive([](const char* path) { DeleteFileA(path); });
  // What the default handler does, with the status that says why (Wine's
  // default exits with 0, which a script would take for success).
  ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void RemoveTemporaryFilesOnSignals() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void OutputFile::Close() {}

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
      slot_ = ClaimSlot(temporary_.c_str());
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

// Every signal whose default action ends the tool and that a handler can
// take, but the faults (after one, nothing in the process is to be
// trusted).
constexpr int kCleanupSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT,
                                   SIGPIPE, SIGALRM, SIGUSR1,   SIGUSR2,
                                   SIGXCPU, SIGPROF, SIGVTALRM, SIGPOLL};

sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kCleanupSignals) sigaddset(&set, signal);
  return set;
}

extern "C" void OnCleanupSignal(int signal) {
  const int saved = errno;
  RemoveLive([](const char* path) { unlink(path); });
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
  // A write past RLIMIT_FSIZE fails with EFBIG ("File too large") and is
  // an error like any other, instead of ending the tool by SIGXFSZ.
  signal(SIGXFSZ, SIG_IGN);
  const sigset_t all = CleanupSignals();
  for (const int signal : kCleanupSignals) {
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

void LeaveTemporaryFilesToParent() {
  for (const int signal : kCleanupSignals) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) == 0 &&
        old.sa_handler == OnCleanupSignal)
      ::signal(signal, SIG_DFL);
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
      temporary_path_ = (dir == "/" ? dir : dir + "/") + name;
      slot_ = ClaimSlot(temporary_path_.c_str());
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
    if (!committed_ && !temporary_.empty()) {
      if (dir_ >= 0)
        unlinkat(dir_, temporary_.c_str(), 0);
      else
        unlink(temporary_path_.c_str());
    }
    FreeSlot(slot_);
  }
  if (fd_ >= 0) close(fd_);
  if (dir_ >= 0) close(dir_);
}

void OutputFile::Close() {
  if (fd_ < 0) return;
  struct stat mine;
  if (fstat(fd_, &mine) != 0)
    throw FileError(path_, "write failed: " + ErrnoText(errno));
  device_ = mine.st_dev;
  inode_ = mine.st_ino;
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0)
    throw FileError(path_, "write failed: " + ErrnoText(errno));
  close(dir_);
  dir_ = -1;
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
  Close();
  CleanupSignalsBlocked blocked;
  std::string dir, base;
  SplitPath(path_, &dir, &base);
#ifdef O_PATH
  dir_ = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  dir_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  if (dir_ < 0)
    throw FileError(path_, "cannot open its folder to put it in place: " +
                               ErrnoText(errno));
  // The name must still lead to the file written: someone who can write
  // to the folder could have put another there.
  struct stat named;
  if (fstatat(dir_, temporary_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != device_ || named.st_ino != inode_) {
    temporary_.clear();  // not ours to remove
    throw FileError(path_,
                    "its temporary file was moved or replaced while it was "
                    "written; nothing was changed");
  }
  if (renameat(dir_, temporary_.c_str(), dir_, base_.c_str()) != 0)
    throw FileError(path_, "cannot rename the finished output into place: " +
                               ErrnoText(errno));
  committed_ = true;
  FreeSlot(slot_);  // the name is the output's now: not the handler's
  slot_ = nullptr;
  close(dir_);
  dir_ = -1;
}

#endif

}  // namespace vtool
