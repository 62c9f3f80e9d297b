// SPDX-License-Identifier: BSD-3-Clause
// The cli room: the tool's command line, the tables of its commands and
// options that parse it and print its usage, and main(), which runs the
// command and turns its error into a line and an exit code. It may use
// every other room.
#pragma once

#include <string>
#include <vector>

#include "run/invocation.h"

namespace vtool {

// Throws a usage error (exit 2) for anything it does not understand. The
// files are only named here; nothing is opened.
Invocation ParseCommandLine(int argc, char** argv);

// The usage text, made from the tables of operations, commands and options.
std::string Usage();

}  // namespace vtool
