// SPDX-License-Identifier: BSD-3-Clause
// Outputs that appear whole or not at all, and never in place of an input
// unless asked.
//
// An output is written to a temporary file in its own folder, created
// exclusively under a short unpredictable name (".veldarin-" and 12 random
// letters and digits, whatever the output is called), never through a link,
// and renamed over the output once complete. A file it replaces keeps its
// mode (and group, where the user may keep it); a new one gets 0666 less
// the umask. SIGINT, SIGTERM, SIGHUP and the other signals that end a
// process by default (but the faults) remove every temporary file and then
// end the tool as the signal would have; SIGXFSZ is ignored, so that a file
// past RLIMIT_FSIZE is a "File too large" error. On Windows the temporary file
// is marked to be deleted when closed until it is committed, so that however
// the process ends it goes; Ctrl+C, Ctrl+Break and closing the console end
// the tool with STATUS_CONTROL_C_EXIT.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

namespace vtool {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // The name errors give.
  virtual const std::string& name() const = 0;
  // All n bytes at offset, or an IoError (input_file.h) with the reason.
  virtual void WriteAt(int64_t offset, const void* data, size_t n) = 0;
};

// Installs the signal handlers that remove temporary files; main calls it
// first. A signal that the tool was started ignoring stays ignored.
void RemoveTemporaryFilesOnSignals();

#ifndef _WIN32
// In a child process that writes no output (the DICOM decoder): the
// signals' default actions back, so that it never removes the parent's
// temporary files.
void LeaveTemporaryFilesToParent();
#endif

// Blocks the signals above in the calling thread while it lives, so that
// only the main thread takes them: threads started meanwhile keep them
// blocked for good.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked();
  ~CleanupSignalsBlocked();
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
#ifndef _WIN32
  sigset_t saved_;
#endif
};

class OutputFile final : public ByteSink {
 public:
  // Creates the temporary file, or throws an error naming path.
  explicit OutputFile(const std::string& path);
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& name() const override { return path_; }
  // Safe to call from several threads at once, at different offsets.
  void WriteAt(int64_t offset, const void* data, size_t n) override;
  // Ends the writing and gives the file's descriptors back (POSIX), so that
  // an output of thousands of files needs none per file while it waits for
  // Commit; the temporary file stays, and is removed as before.
  void Close();
  // Puts the finished file in place of path, or throws naming path.
  void Commit();

 private:
  std::string path_;
  std::string temporary_;  // the name in the folder (POSIX) or the path
  // In the table the signal handler reads; it holds temporary_path_ (on
  // Windows temporary_).
  std::atomic<const char*>* slot_ = nullptr;
  bool committed_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE
  bool marked_ = false;     // deleted when closed, unless committed
#else
  std::string base_;            // path's last component
  std::string temporary_path_;  // the temporary file's path, for the handler
  int dir_ = -1;                // path's folder, until Close
  int fd_ = -1;
  dev_t device_ = 0;  // the temporary file's identity, kept by Close
  ino_t inode_ = 0;
#endif
};

}  // namespace vtool
