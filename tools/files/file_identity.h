// SPDX-License-Identifier: BSD-3-Clause
// Which names lead to one file, and which can take an output: the checks
// that keep an output from landing on an input or on something that is not
// a file.
#pragma once

#include <stdint.h>

#include <string>

#include "base/tool_error.h"

namespace vtool {

// A path's folder and last component, starting from the end: "a/b/c.raw" ->
// "a/b" and "c.raw"; "c.raw" -> "." and "c.raw"; "/c.raw" -> "/" and "c.raw".
void SplitPath(const std::string& path, std::string* dir, std::string* base);

// The error for an output named over something that is not a regular file;
// kind says what it is ("a folder").
ToolError NotReplaceable(const std::string& path, const char* kind);

// Before any work: throws naming path if it names something that an
// output cannot replace (a folder, a FIFO, a device).
void CheckReplaceable(const std::string& path);

// Which file a name leads to: device and inode (POSIX), volume and file
// index (Windows). Two names lead to one file when their identities agree,
// whatever the names (links, "./", a folder's listing).
struct FileId {
  uint64_t device = 0, index = 0;
  auto operator<=>(const FileId&) const = default;
};

// The identity of the existing file that path leads to; false when none.
bool IdentityOf(const std::string& path, FileId* id);

// True when both names lead to one existing file.
bool SameFile(const std::string& a, const std::string& b);

// True when both names lead to one entry of one folder, whether or not it
// exists yet: "x.png" and "./x.png".
bool SameTarget(const std::string& a, const std::string& b);

}  // namespace vtool
