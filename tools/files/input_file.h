// SPDX-License-Identifier: BSD-3-Clause
// The files room: how the tool opens what it reads and writes what it
// makes. Inputs are read with positioned reads (this header), outputs go
// through an exclusive temporary file (output_file.h), names are checked
// for one file behind two of them (file_identity.h), and a failed call
// says why in the system's words (sys_error.h). It may use base/.
//
// Where the readers take their bytes from: an input file, opened once and
// read with positioned reads (so that any number of threads share its one
// descriptor), or, for the fuzz targets and tests, bytes in memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>

#include "base/tool_error.h"

namespace vtool {

// An I/O call that failed: what() is the whole "FILE: cannot read: reason"
// line, reason the system's words alone, for a caller that says more.
struct IoError : ToolError {
  IoError(const std::string& message, const std::string& why)
      : ToolError(message), reason(why) {}
  std::string reason;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The name errors give.
  virtual const std::string& name() const = 0;
  // The size when it was opened; the readers check every size that a file
  // claims against it before they allocate anything.
  virtual int64_t size() const = 0;
  // Up to n bytes at offset into data; fewer only where the bytes end.
  // Throws an IoError with the system's reason when a read fails.
  virtual size_t ReadAt(int64_t offset, void* data, size_t n) const = 0;
};

// An existing regular file. Anything else (a folder, a FIFO, a device) is
// refused before it is opened for reading, and opening never waits: a FIFO
// that appears in its place between the check and the open is opened
// without blocking and refused by the second check, on the descriptor.
class InputFile final : public ByteSource {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& name() const override { return path_; }
  int64_t size() const override { return size_; }
  size_t ReadAt(int64_t offset, void* data, size_t n) const override;
#ifndef _WIN32
  // The open file, for a child process to read it through (its own copy).
  int descriptor() const { return fd_; }
#endif

 private:
  std::string path_;
  int64_t size_ = 0;
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE
#else
  int fd_ = -1;
#endif
};

// Bytes that the caller keeps alive, shown under a name.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::string name, const uint8_t* data, size_t size)
      : name_(std::move(name)), data_(data), size_(size) {}
  const std::string& name() const override { return name_; }
  int64_t size() const override { return static_cast<int64_t>(size_); }
  size_t ReadAt(int64_t offset, void* data, size_t n) const override;

 private:
  std::string name_;
  const uint8_t* data_;
  size_t size_;
};

}  // namespace vtool
