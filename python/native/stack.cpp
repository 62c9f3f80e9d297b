// SPDX-License-Identifier: BSD-3-Clause
// The Python package's stack path: one call runs every frame of a stack on
// threads of its own, so the interpreter lock is handed back once per stack
// rather than once per frame. A destination larger than the last-level
// cache is written with streaming stores, which skip the read of every
// destination line that an ordinary store makes before overwriting it. A
// frame is computed by the library's exports (linked in from the static
// library), except that a copy and a mirror, whose pixels are only moved,
// are streamed across as they are read; the tests hold both to the exports'
// bits.
#include <emmintrin.h>
#include <pthread.h>
#include <unistd.h>
#include <veldarin.h>

#include <atomic>
#include <cstdint>

#include "module/dispatch.h"
#include <cstdio>
#include <cstdlib>

#define VELDARIN_STACK_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr int64_t kFrameBytes = IMG_PIXELS * 2;
constexpr int kMaxThreads = 4096;

enum Op : int32_t { kMirror, kRotate, kFilter, kSub, kAdd, kMove };

// How a frame reaches a destination that is streamed. Streaming pays where
// a frame is written in one pass: a copy, a mirror, a rotation computed in
// cache first. The filter and the shifted combinations and moves, measured,
// lose more to the extra pass through a cache-held frame than they save.
enum class Write {
  kStore,    // the export, straight into dst
  kCopy,     // the result is src itself: streamed across
  kMirror,   // rows reversed and streamed in one pass
  kScratch,  // the export into a frame in cache, then streamed across
};

struct Stack {
  int32_t op;
  int64_t frames;
  uint8_t* dst;
  int64_t dst_step;
  const uint8_t* a;
  int64_t a_step;
  const uint8_t* b;
  int64_t b_step;
  int32_t p[5];
  Write write;
  std::atomic<int64_t> next{0};
};

void Compute(const Stack& s, int16_t* dst, const int16_t* a, const int16_t* b) {
  const int32_t* p = s.p;
  switch (s.op) {
    case kMirror:
      RlRvsl(dst, a);
      break;
    case kRotate:
      ImgClkw(dst, a);
      break;
    case kFilter:
      SmthSharp(dst, a, p[0], p[1]);
      break;
    case kSub:
      ImgSub(dst, a, b, p[0], p[1], p[2], p[3]);
      break;
    case kAdd:
      ImgAdd(dst, a, b, p[0], p[1], p[2], p[3]);
      break;
    case kMove:
      ImgMove(dst, a, p[0], p[1], p[2], p[3], p[4]);
      break;
  }
}

// dst is 16-byte aligned; src may lie anywhere.
void StreamFrame(uint8_t* dst, const uint8_t* src) {
  for (int64_t i = 0; i < kFrameBytes; i += 64) {
    const __m128i* from = reinterpret_cast<const __m128i*>(src + i);
    __m128i* to = reinterpret_cast<__m128i*>(dst + i);
    __m128i x0 = _mm_loadu_si128(from);
    __m128i x1 = _mm_loadu_si128(from + 1);
    __m128i x2 = _mm_loadu_si128(from + 2);
    __m128i x3 = _mm_loadu_si128(from + 3);
    _mm_stream_si128(to, x0);
    _mm_stream_si128(to + 1, x1);
    _mm_stream_si128(to + 2, x2);
    _mm_stream_si128(to + 3, x3);
  }
}

__m128i Reversed(__m128i x) {
  // Eight pixels reversed: the halves swapped, then each half's four.
  x = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
  x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_shufflehi_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
}

// dst(R, C) = src(R, 511 - C), as RlRvsl; dst is 16-byte aligned and is not
// src. src is read upwards, which the processor's prefetch follows, and each
// 64 bytes of dst are stored back to back, so that write-combining sends
// whole lines.
void StreamMirror(uint8_t* dst, const uint8_t* src) {
  constexpr int kRowBytes = IMG_SIDE * 2;
  for (int r = 0; r < IMG_SIDE; ++r) {
    const __m128i* from = reinterpret_cast<const __m128i*>(src + r * kRowBytes);
    __m128i* to = reinterpret_cast<__m128i*>(dst + (r + 1) * kRowBytes);
    for (int j = 0; j < kRowBytes / 16; j += 4) {
      __m128i x0 = Reversed(_mm_loadu_si128(from + j));
      __m128i x1 = Reversed(_mm_loadu_si128(from + j + 1));
      __m128i x2 = Reversed(_mm_loadu_si128(from + j + 2));
      __m128i x3 = Reversed(_mm_loadu_si128(from + j + 3));
      _mm_stream_si128(to - j - 4, x3);
      _mm_stream_si128(to - j - 3, x2);
      _mm_stream_si128(to - j - 2, x1);
      _mm_stream_si128(to - j - 1, x0);
    }
  }
}

void* Work(void* arg) {
  Stack& s = *static_cast<Stack*>(arg);
  Write write = s.write;
  int16_t* scratch = nullptr;
  if (write == Write::kScratch) {
    // A worker without the memory for it stores as usual.
    scratch = static_cast<int16_t*>(aligned_alloc(64, kFrameBytes));
    if (!scratch) write = Write::kStore;
  }
  for (;;) {
    // Frames are taken in order as workers come free: those in work at once
    // lie close together, and a worker held up by other load delays no share.
    int64_t i = s.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= s.frames) break;
    uint8_t* dst = s.dst + i * s.dst_step;
    const uint8_t* a = s.a + i * s.a_step;
    const int16_t* b =
        s.b ? reinterpret_cast<const int16_t*>(s.b + i * s.b_step) : nullptr;
    const int16_t* src = reinterpret_cast<const int16_t*>(a);
    switch (write) {
      case Write::kStore:
        Compute(s, reinterpret_cast<int16_t*>(dst), src, b);
        break;
      case Write::kCopy:
        StreamFrame(dst, a);
        break;
      case Write::kMirror:
        StreamMirror(dst, a);
        break;
      case Write::kScratch:
        Compute(s, scratch, src, b);
        StreamFrame(dst, reinterpret_cast<const uint8_t*>(scratch));
        break;
    }
  }
  // Streaming stores are weakly ordered: drained before the caller, who
  // joins this thread, reads the result.
  if (write != Write::kStore) _mm_sfence();
  free(scratch);
  return nullptr;
}

int64_t ReadCacheBytes() {
  // The kernel's figure for one core's last-level cache; glibc's sysconf
  // sums the whole package on some processors.
  for (int index = 4; index >= 0; --index) {
    char path[64];
    snprintf(path, sizeof path,
             "/sys/devices/system/cpu/cpu0/cache/index%d/size", index);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    long long size = 0;
    char unit = 0;
    int got = fscanf(f, "%lld%c", &size, &unit);
    fclose(f);
    if (got >= 1 && size > 0) {
      if (unit == 'K') size <<= 10;
      if (unit == 'M') size <<= 20;
      return size;
    }
  }
  long size = sysconf(_SC_LEVEL3_CACHE_SIZE);
  return size > 0 ? size : int64_t{32} << 20;
}

}  // namespace

// The mask's best shift against the frame within -radius .. radius, by the
// widest kernel table this processor runs (the search behind the tool's
// --auto-shift): out[0 .. 4] = dx, dy, whether any pair was compared, the sum
// of |frame - shifted mask| and the number of pairs. Frames are whole,
// row by row.
VELDARIN_STACK_API void VeldarinFindShift(const int16_t* frame,
                                          const int16_t* mask, int32_t radius,
                                          int64_t* out) {
  const veldarin::ShiftMatch m =
      veldarin::ActiveKernels().find_shift(frame, mask, radius);
  out[0] = m.dx;
  out[1] = m.dy;
  out[2] = m.overlap;
  out[3] = m.sum;
  out[4] = m.count;
}

// The last-level cache's size in bytes, read once.
VELDARIN_STACK_API int64_t VeldarinStackCacheBytes() {
  static const int64_t bytes = ReadCacheBytes();
  return bytes;
}

// Runs op (0 RlRvsl, 1 ImgClkw, 2 SmthSharp, 3 ImgSub, 4 ImgAdd, 5 ImgMove)
// with arguments p0 .. p4 after its frames on every frame i of a stack:
// dst + i * dst_step from a + i * a_step (and b + i * b_step; a step of 0
// reads one frame for all), on up to threads threads, the calling one among
// them. stream: 1 streams the stores, 0 does not, -1 streams when the
// destination is larger than the last-level cache; a destination not
// 16-byte aligned is never streamed. dst may be a or b, never partly. Returns
// the number of threads that ran.
VELDARIN_STACK_API int32_t VeldarinStackRun(int32_t op, int64_t frames,
                                            int32_t threads, int32_t stream,
                                            void* dst, int64_t dst_step,
                                            const void* a, int64_t a_step,
                                            const void* b, int64_t b_step,
                                            int32_t p0, int32_t p1, int32_t p2,
                                            int32_t p3, int32_t p4) {
  if (op < kMirror || op > kMove || frames <= 0 || !dst || !a) return 0;
  Stack s;
  s.op = op;
  s.frames = frames;
  s.dst = static_cast<uint8_t*>(dst);
  s.dst_step = dst_step;
  s.a = static_cast<const uint8_t*>(a);
  s.a_step = a_step;
  s.b = static_cast<const uint8_t*>(b);
  s.b_step = b_step;
  s.p[0] = p0, s.p[1] = p1, s.p[2] = p2, s.p[3] = p3, s.p[4] = p4;
  s.write = Write::kStore;
  bool aligned =
      reinterpret_cast<uintptr_t>(dst) % 16 == 0 && dst_step % 16 == 0;
  bool large = frames * kFrameBytes > VeldarinStackCacheBytes();
  // A result written over its source reads every line anyway.
  bool in_place = (s.dst == s.a && dst_step == a_step) ||
                  (s.dst == s.b && dst_step == b_step);
  if (aligned && !in_place && (stream > 0 || (stream < 0 && large))) {
    bool copy = (op == kMove && p1 == 0 && p2 == 0 && p3 == 0 && p4 == 0) ||
                (op == kFilter && p1 == 0);
    if (copy) {
      s.write = Write::kCopy;
    } else if (op == kMirror) {
      s.write = Write::kMirror;
    } else if (op == kRotate) {
      s.write = Write::kScratch;
    }
  }
  if (threads > frames) threads = static_cast<int32_t>(frames);
  if (threads > kMaxThreads) threads = kMaxThreads;
  pthread_t started[kMaxThreads];
  int32_t workers = 1;
  for (; workers < threads; ++workers) {
    // A thread that cannot start leaves its share to the others.
    if (pthread_create(&started[workers - 1], nullptr, Work, &s) != 0) break;
  }
  Work(&s);
  for (int32_t k = 0; k < workers - 1; ++k) pthread_join(started[k], nullptr);
  return workers;
}
