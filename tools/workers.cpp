#include "workers.h"

#include <chrono>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <atomic>
#include <thread>
#endif

namespace vtool {

double Now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

#ifdef _WIN32

namespace {
struct Start {
  const std::function<void(int)>* body;
  int index;
};
DWORD WINAPI ThreadMain(LPVOID arg) {
  const Start* s = static_cast<const Start*>(arg);
  (*s->body)(s->index);
  return 0;
}
}  // namespace

int HardwareThreads() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0
             ? static_cast<int>(info.dwNumberOfProcessors)
             : 1;
}

void RunWorkers(int count, const std::function<void(int)>& body,
                const std::function<void()>& tick) {
  // One wait covers at most MAXIMUM_WAIT_OBJECTS handles.
  if (count > MAXIMUM_WAIT_OBJECTS) count = MAXIMUM_WAIT_OBJECTS;
  std::vector<Start> starts(count);
  std::vector<HANDLE> handles;
  for (int i = 0; i < count; ++i) {
    starts[i] = {&body, i};
    HANDLE h = CreateThread(nullptr, 0, ThreadMain, &starts[i], 0, nullptr);
    if (h == nullptr) {
      body(i);  // no thread to be had: do its share here
    } else {
      handles.push_back(h);
    }
  }
  while (!handles.empty() &&
         WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                handles.data(), TRUE, 100) == WAIT_TIMEOUT)
    tick();
  for (HANDLE h : handles) CloseHandle(h);
  tick();
}

#else

int HardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

void RunWorkers(int count, const std::function<void(int)>& body,
                const std::function<void()>& tick) {
  std::atomic<int> running{count};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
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
  tick();
}

#endif

}  // namespace vtool
