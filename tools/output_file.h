// Outputs that appear whole or not at all, and never in place of an input
// unless asked.
#pragma once

#include <stdio.h>

#include <functional>
#include <string>

namespace vtool {

// Calls write with a temporary path beside path, then renames it over path.
// If write throws, the temporary file is removed and nothing else changes.
void CommitAtomically(const std::string& path,
                      const std::function<void(const std::string&)>& write);

// Opens a file for writing or throws an error naming `shown`.
FILE* OpenForWrite(const std::string& path, const std::string& shown,
                   const char* mode = "wb");
// Closes a written file and throws if the data did not reach it.
void CloseWritten(FILE* file, const std::string& shown);

// True when both names lead to one existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace vtool
