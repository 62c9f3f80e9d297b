// SPDX-License-Identifier: BSD-3-Clause
// Threads for the tool, not the library: std::thread (the Windows tool is
// built with the posix-thread-model MinGW, which has it too).
#pragma once

#include <functional>
#include <string>

namespace vtool {

// How many threads the machine runs at once (at least 1).
int HardwareThreads();

// Runs body(0) .. body(count - 1) on up to count threads and calls tick on
// the calling thread about every 100 ms until all have returned. body must
// not throw. A thread that cannot be started is left out (the bodies share
// their work, so fewer threads still do all of it); returns how many ran.
// The threads take none of the signals that remove temporary files: those
// go to the calling thread.
int RunWorkers(int count, const std::function<void(int)>& body,
               const std::function<void()>& tick);

// Why the last thread that RunWorkers could not start did not start.
std::string ThreadFailure();

// Seconds on a steady clock.
double Now();

}  // namespace vtool
