// SPDX-License-Identifier: BSD-3-Clause
// Many threads call every export at once, each into its own dst, all reading
// the same source frames; every result must be the bits that one thread alone
// got. Built natively, for Wine, and under ThreadSanitizer.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frames.h"

using namespace vtest;

namespace {

struct Job {
  const char* name;
  int32_t (*call)(int16_t* dst, const int16_t* a, const int16_t* b);
};

// Realistic arguments on every path of each export.
constexpr Job kJobs[] = {
    {"RlRvsl",
     [](int16_t* d, const int16_t* a, const int16_t*) { return RlRvsl(d, a); }},
    {"ImgClkw", [](int16_t* d, const int16_t* a,
                   const int16_t*) { return ImgClkw(d, a); }},
    {"SmthSharp sharpen 5",
     [](int16_t* d, const int16_t* a, const int16_t*) {
       return SmthSharp(d, a, SMTH_SHARPEN, 5);
     }},
    {"SmthSharp smooth 2",
     [](int16_t* d, const int16_t* a, const int16_t*) {
       return SmthSharp(d, a, SMTH_SMOOTH, 2);
     }},
    {"SmthSharp copy",
     [](int16_t* d, const int16_t* a, const int16_t*) {
       return SmthSharp(d, a, SMTH_SMOOTH, 0);
     }},
    {"ImgMove right down",
     [](int16_t* d, const int16_t* a, const int16_t*) {
       return ImgMove(d, a, 0, 13, 6, 13, 6);
     }},
    {"ImgMove crop",
     [](int16_t* d, const int16_t* a, const int16_t*) {
       return ImgMove(d, a, 0, 2, 3, 10, 9);
     }},
    {"ImgSub left up",
     [](int16_t* d, const int16_t* a, const int16_t* b) {
       return ImgSub(d, a, b, 0, 0, 7, 33);
     }},
    {"ImgSub right down",
     [](int16_t* d, const int16_t* a, const int16_t* b) {
       return ImgSub(d, a, b, 1, 1, 200, 5);
     }},
    {"ImgAdd left down",
     [](int16_t* d, const int16_t* a, const int16_t* b) {
       return ImgAdd(d, a, b, 0, 4, 17, 4);
     }},
    {"ImgAdd none",
     [](int16_t* d, const int16_t* a, const int16_t* b) {
       return ImgAdd(d, a, b, 0, 0, 0, 0);
     }},
};
constexpr int kJobCount = sizeof(kJobs) / sizeof(kJobs[0]);

struct Outcome {
  int32_t rc;
  uint64_t digest;
};

}  // namespace

TEST(Stress, ThreadsGetTheBitsOfOneThread) {
  const Frame a = RandomFrameWithBlanks(31), b = RandomFrame(32, -5000, 5000);
  constexpr int kThreads = 16, kRounds = 10, kCalls = kRounds * kJobCount;
  // The threads make the first calls of the process, so they also race to
  // read the processor's features.
  std::vector<Outcome> got(kThreads * kCalls);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Frame dst = MakeFrame();
      // All start together, each on a different job, so that every pair of
      // exports overlaps in time somewhere.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kCalls; ++i) {
        const int j = (t + i) % kJobCount;
        memset(dst.data(), 0x5A, dst.size() * sizeof(int16_t));
        const int32_t rc = kJobs[j].call(dst.data(), a.data(), b.data());
        got[t * kCalls + i] = {rc, Digest(dst)};
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::vector<Outcome> want(kJobCount);
  for (int j = 0; j < kJobCount; ++j) {
    Frame dst = MakeFrame();
    want[j].rc = kJobs[j].call(dst.data(), a.data(), b.data());
    want[j].digest = Digest(dst);
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCalls; ++i) {
      const int j = (t + i) % kJobCount;
      const Outcome& o = got[t * kCalls + i];
      EXPECT_EQ(o.rc, want[j].rc) << kJobs[j].name << " on thread " << t;
      EXPECT_EQ(o.digest, want[j].digest)
          << kJobs[j].name << " on thread " << t << ", call " << i;
    }
  }
}
