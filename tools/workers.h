// Threads for the tool, not the library: std::thread natively; the Windows
// tool is built with the win32-thread-model compiler like the DLL, which has
// no std::thread, so there it starts Windows threads itself.
#pragma once

#include <functional>

namespace vtool {

// How many threads the machine runs at once (at least 1).
int HardwareThreads();

// Runs body(0) .. body(count - 1) on count threads and calls tick on the
// calling thread about every 100 ms until all have returned. body must not
// throw.
void RunWorkers(int count, const std::function<void(int)>& body,
                const std::function<void()>& tick);

// Seconds on a steady clock.
double Now();

}  // namespace vtool
