// SPDX-License-Identifier: BSD-3-Clause
// GDCM stops on assertions and can crash on malformed files: it runs in
// child processes, so that such a file is one more error line, never a crash
// of the tool.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "dicom/decode.h"
#include "files/input_file.h"

namespace vtool {

// The file a source holds, decoded in a child process of its own. The source
// is an InputFile (a regular file, opened without waiting) or bytes in
// memory; its size is checked here, before the child reads it.
DecodedFile DecodeIsolated(const ByteSource& in, bool pad, DicomValues values);

// Children of a pool: a few, since the tool's own work on the frames, not
// the decoding, soon sets the pace.
constexpr size_t kMaxDecoderChildren = 4;

// How many children a pool for `files` files takes: one per core, at most
// kMaxDecoderChildren, no more than the files.
int DecoderChildren(size_t files);

// Long-lived decoder children for the files of a folder, forked when the
// pool is made (before the tool holds frames, so that each fork is cheap).
// Each child takes one file at a time, as a descriptor the tool opened and
// checked, under the same bounds as DecodeIsolated's child (address space
// and processor time for that file, no core file), and answers as that child
// does. Files are decoded in parallel and handed on in the order given. A
// child that dies, or reports a fault, is replaced and its file reported;
// the destructor ends and reaps every child.
class DecoderPool {
 public:
  explicit DecoderPool(int children);
  ~DecoderPool();
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  // A pass over paths: what each file says (header_only: nothing decoded,
  // frames empty), or that and its frames.
  void Start(std::vector<std::string> paths, bool header_only, bool pad,
             DicomValues values);
  // The pass's next file, in the order of paths; throws that file's one-line
  // error. At most 2 x children files are decoded ahead of it.
  DecodedFile Next();

 private:
  struct Child {
    pid_t pid = -1;
    int fd = -1;        // the socket to it: requests out, answers in
    int64_t file = -1;  // the index of the file it decodes, -1 when idle
  };
  struct Outcome {
    DecodedFile file;
    std::string error;
  };
  void Spawn(Child* c, const std::string& path);
  void EndAll();
  void Send(Child* c);
  void Collect();

  std::vector<Child> children_;
  std::vector<std::string> paths_;
  bool header_only_ = false, pad_ = false;
  DicomValues values_ = DicomValues::kModality;
  size_t sent_ = 0, given_ = 0;
  std::map<size_t, Outcome> done_;  // answered, not yet handed on
};

}  // namespace vtool
