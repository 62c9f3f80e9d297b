// SPDX-License-Identifier: BSD-3-Clause
#include "run/workers.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "files/output_file.h"

namespace vtool {

namespace {
std::string g_thread_failure = "no threads asked for";
}  // namespace

double Now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int HardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

std::string ThreadFailure() { return g_thread_failure; }

int RunWorkers(int count, const std::function<void(int)>& body,
               const std::function<void()>& tick) {
  std::atomic<int> running{0};
  std::vector<std::thread> threads;
  {
    // Each thread starts with the calling thread's mask: these signals
    // blocked.
    CleanupSignalsBlocked blocked;
    for (int i = 0; i < count; ++i) {
      try {
        threads.emplace_back([&, i] {
          body(i);
          running.fetch_sub(1);
        });
        running.fetch_add(1);
      } catch (const std::system_error& e) {
        g_thread_failure = e.what();
        break;
      }
    }
  }
  // Look often so that a short job ends soon, draw every 100 ms.
  for (int n = 1; running.load() > 0; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (n % 20 == 0) tick();
  }
  for (std::thread& t : threads) t.join();
  tick();
  return static_cast<int>(threads.size());
}

}  // namespace vtool
