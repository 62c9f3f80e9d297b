// SPDX-License-Identifier: BSD-3-Clause
// The operations written pixel by pixel from their closed forms, in 64-bit
// arithmetic, so that any argument has a defined answer to compare with.
#pragma once

#include <math.h>
#include <stdint.h>

#include "frames.h"

namespace vtest {

inline bool Inside(int64_t r, int64_t c) {
  return r >= 0 && r < IMG_SIDE && c >= 0 && c < IMG_SIDE;
}

inline int16_t Clamped(int64_t v) {
  if (v > PIX_MAX) v = PIX_MAX;
  if (v < PIX_MIN) v = PIX_MIN;
  return static_cast<int16_t>(v);
}

// dst(R, C) = src(R, 511 - C).
inline Frame RefMirror(const Frame& src) {
  Frame dst = MakeFrame();
  for (int r = 0; r < IMG_SIDE; ++r)
    for (int c = 0; c < IMG_SIDE; ++c) At(dst, r, c) = At(src, r, 511 - c);
  return dst;
}

// dst(R, C) = src(511 - C, R).
inline Frame RefRotate(const Frame& src) {
  Frame dst = MakeFrame();
  for (int r = 0; r < IMG_SIDE; ++r)
    for (int c = 0; c < IMG_SIDE; ++c) At(dst, r, c) = At(src, 511 - c, r);
  return dst;
}

// dst(R, C) = src(R - dy, C - dx) inside the window and both frames.
inline Frame RefMove(const Frame& src, int32_t orgX, int32_t orgY, int32_t magX,
                     int32_t magY) {
  Frame dst = MakeFrame(IMG_BLANK);
  if (magX >= IMG_SIDE || magY >= IMG_SIDE) return dst;
  const int64_t w = IMG_SIDE - int64_t{magX}, h = IMG_SIDE - int64_t{magY};
  const int64_t dx = 2 * int64_t{orgX} - magX, dy = 2 * int64_t{orgY} - magY;
  for (int r = 0; r < IMG_SIDE; ++r) {
    for (int c = 0; c < IMG_SIDE; ++c) {
      const bool in_window =
          r >= orgY && r < orgY + h && c >= orgX && c < orgX + w;
      if (in_window && Inside(r - dy, c - dx))
        At(dst, r, c) =
            At(src, static_cast<int>(r - dy), static_cast<int>(c - dx));
    }
  }
  return dst;
}

inline int16_t RefSub(int16_t a, int16_t b) { return Clamped(int64_t{a} - b); }
inline int16_t RefAvg(int16_t a, int16_t b) {
  return Clamped(static_cast<int64_t>(floor((a + b + 1) / 2.0)));
}

// b laid over a with b's picture moved by (dx, dy) from flags and distances.
inline Frame RefCombine(const Frame& a, const Frame& b, bool avg, int32_t orgX,
                        int32_t orgY, int32_t magX, int32_t magY) {
  const int64_t dx = orgX != 0 ? int64_t{magX} : -int64_t{magX};
  const int64_t dy = orgY != 0 ? int64_t{magY} : -int64_t{magY};
  Frame dst = MakeFrame(IMG_BLANK);
  for (int r = 0; r < IMG_SIDE; ++r) {
    for (int c = 0; c < IMG_SIDE; ++c) {
      if (!Inside(r - dy, c - dx)) continue;
      const int16_t pa = At(a, r, c);
      const int16_t pb =
          At(b, static_cast<int>(r - dy), static_cast<int>(c - dx));
      At(dst, r, c) = avg ? RefAvg(pa, pb) : RefSub(pa, pb);
    }
  }
  return dst;
}

// The 5 x 5 filter for kind 0 or 1 and level 1 .. 5, with the final step
// taken literally at 64 bits: ((P << 4) + 32768) >> 15.
inline Frame RefSmooth(const Frame& src, int kind, int level) {
  static const int64_t ring[5][5] = {{32, 64, 192, 64, 32},
                                     {64, 416, 832, 416, 64},
                                     {192, 832, 0, 832, 192},
                                     {64, 416, 832, 416, 64},
                                     {32, 64, 192, 64, 32}};
  static const int64_t centre[10] = {19744, 11776, 9248, 8080, 7440,
                                     13360, 5392,  2848, 1680, 1056};
  static const int64_t gain[10] = {2520, 6248, 11784, 19976, 32264,
                                   1696, 2848, 3632,  4152,  4504};
  const int index = kind * 5 + level - 1;
  Frame dst = src;
  for (int r = 2; r < IMG_SIDE - 2; ++r) {
    for (int c = 2; c < IMG_SIDE - 2; ++c) {
      if (At(src, r - 2, c - 2) == IMG_BLANK ||
          At(src, r - 2, c + 2) == IMG_BLANK ||
          At(src, r + 2, c - 2) == IMG_BLANK ||
          At(src, r + 2, c + 2) == IMG_BLANK) {
        At(dst, r, c) = Clamped(At(src, r, c));
        continue;
      }
      int64_t s = 0;
      for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
          int64_t k = i == 2 && j == 2 ? centre[index]
                                       : (kind == 0 ? -ring[i][j] : ring[i][j]);
          s += k * At(src, r - 2 + i, c - 2 + j);
        }
      }
      const int64_t p = static_cast<int64_t>(floor(s / 16384.0)) * gain[index];
      const int64_t v = static_cast<int64_t>(floor((p * 16 + 32768) / 32768.0));
      At(dst, r, c) = Clamped(v);
    }
  }
  return dst;
}

}  // namespace vtest
