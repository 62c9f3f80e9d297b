/*
 * Runs a job's threads while the calling thread polls a shared count of unfinished bodies, then
 * joins them; also supplies the clock and a default thread count.
 */
#include "workers.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vtool {

double Now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int HardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

void RunWorkers(int count, const std::function<void(int)>& body,
                const std::function<void()>& tick) {
  std::atomic<int> running{count};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // i is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] {
      body(i);
      running.fetch_sub(1);
    });
  }
  // Look often so that a short job ends soon, draw every 100 ms.
  for (int n = 1; running.load() > 0; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (n % 20 == 0) tick();
  }
  for (std::thread& t : threads) t.join();
  // Runs after the joins, so this last tick sees the final totals.
  tick();
}

}  // namespace vtool
