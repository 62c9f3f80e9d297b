// SPDX-License-Identifier: BSD-3-Clause
// The one kind of failure the tool reports: a line naming the file and the
// fault, and the exit code that goes with it.
#pragma once

#include <stdexcept>
#include <string>

namespace vtool {

enum ExitCode { kExitOk = 0, kExitData = 1, kExitUsage = 2 };

struct ToolError : std::runtime_error {
  ToolError(const std::string& message, int exit_code = kExitData)
      : std::runtime_error(message), code(exit_code) {}
  int code;
};

// "FILE: fault", the form of every error about a file.
inline ToolError FileError(const std::string& path, const std::string& fault) {
  return ToolError(path + ": " + fault);
}

inline ToolError UsageError(const std::string& fault) {
  return ToolError(fault, kExitUsage);
}

}  // namespace vtool
