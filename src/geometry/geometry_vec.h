// SPDX-License-Identifier: BSD-3-Clause
// Mirror, rotation and translation for any vector width V (VecSSE2,
// VecAVX2, VecAVX512), included by the instruction-set files only.
#pragma once

#include <stdint.h>

#include "frame/vec_runs.h"
#include "geometry/geometry.h"

namespace veldarin {

template <class V>
inline void MirrorFrame(int16_t* dst, const int16_t* src) {
  // Rows side by side: several streams in flight instead of one row's
  // stores running backwards alone (measured 1.2 -> 1.05 x memcpy). Two for
  // 64-byte vectors, whose four rows were 1.3 - 1.6 x memcpy against two
  // rows' 1.05 - 1.15 (one and eight rows were as slow as four).
  constexpr int32_t kRows = V::kLanes == 32 ? 2 : 4;
  for (int32_t r = 0; r < IMG_SIDE; r += kRows) {
    const int16_t* s = src + r * IMG_SIDE;
    int16_t* d = dst + r * IMG_SIDE + IMG_SIDE - V::kLanes;
    for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) {
      for (int32_t k = 0; k < kRows; ++k)
        V::Store(d + k * IMG_SIDE - c, V::LoadReversed(s + k * IMG_SIDE + c));
    }
  }
}

// The mirror on one frame: the two ends of a row are read before either is
// written.
template <class V>
inline void MirrorFrameInPlace(int16_t* frame) {
  for (int32_t r = 0; r < IMG_SIDE; ++r) {
    int16_t* row = frame + r * IMG_SIDE;
    for (int32_t c = 0; c < IMG_SIDE / 2; c += V::kLanes) {
      int16_t* right = row + IMG_SIDE - V::kLanes - c;
      const typename V::V a = V::LoadReversed(row + c),
                          b = V::LoadReversed(right);
      V::Store(row + c, b);
      V::Store(right, a);
    }
  }
}

// dst(R, C) = src(511 - C, R) for a wrapper whose vector is four 8-pixel
// parts that it can transpose: blocks of 32 x 32 pixels, each read as 32
// whole source lines and written as 32 whole destination lines, so no line
// is fetched twice. Each group of eight lines is transposed in its parts
// (four 8 x 8 tiles at once), then the parts of the four groups. The blocks
// go down the source's columns, so that the 32 destination rows of a block
// column are written front to back (measured 23 -> 19 us against rows of
// blocks, and against the strips below).
template <class V>
inline void RotateFrameByBlocks(int16_t* dst, const int16_t* src) {
  constexpr int32_t kSide = V::kLanes;
  static_assert(kSide == 32 && IMG_SIDE % kSide == 0);
  for (int32_t c0 = 0; c0 < IMG_SIDE; c0 += kSide) {
    for (int32_t r0 = 0; r0 < IMG_SIDE; r0 += kSide) {
      // y[g][k]: source row r0 + 31 - 8 g - k, bottom up.
      typename V::V y[4][8];
      for (int32_t g = 0; g < 4; ++g) {
        for (int32_t k = 0; k < 8; ++k)
          y[g][k] = V::Load(src + (r0 + kSide - 1 - 8 * g - k) * IMG_SIDE + c0);
        Transpose8<V>(y[g]);
      }
      // Part h of y[g][j] is now column c0 + 8 h + j of the group's rows.
      int16_t* d = dst + c0 * IMG_SIDE + IMG_SIDE - kSide - r0;
      for (int32_t j = 0; j < 8; ++j) {
        typename V::V column[4] = {y[0][j], y[1][j], y[2][j], y[3][j]};
        V::TransposeParts(column);
        for (int32_t h = 0; h < 4; ++h)
          V::Store(d + (8 * h + j) * IMG_SIDE, column[h]);
      }
    }
  }
}

// dst(R, C) = src(511 - C, R), in strips of 32 source rows. Each step takes
// 8 columns of the strip as tiles of 8 columns by kLanes rows, loaded bottom
// up, so that after the transpose each vector is one run of a destination
// row; the step's tiles together fill 8 whole cache lines of dst, and the
// strip's 32 source lines stay in the first-level cache across the four
// steps that read them. Square blocks wrote half lines and put both frames'
// lines, 1 KiB apart, into too few cache sets.
template <class V>
inline void RotateFrame(int16_t* dst, const int16_t* src) {
  if constexpr (requires(typename V::V x[4]) { V::TransposeParts(x); }) {
    RotateFrameByBlocks<V>(dst, src);
    return;
  }
  constexpr int32_t kStrip = 32;
  constexpr int32_t kRows = V::kLanes;
  constexpr int32_t kLineBytes = 64;
  constexpr int32_t kSteps = IMG_SIDE / 8;
  // The next strip's lines, spread evenly over this strip's steps.
  constexpr int32_t kAhead =
      kStrip * IMG_SIDE * int32_t{sizeof(int16_t)} / kLineBytes / kSteps;
  static_assert(kStrip % kRows == 0 && IMG_SIDE % kStrip == 0);
  for (int32_t s0 = 0; s0 < IMG_SIDE; s0 += kStrip) {
    const char* next =
        reinterpret_cast<const char*>(src + (s0 + kStrip) * IMG_SIDE);
    for (int32_t c = 0; c < IMG_SIDE; c += 8) {
      if (s0 + kStrip < IMG_SIDE) {
        const char* ahead = next + (c / 8) * kAhead * kLineBytes;
        for (int32_t k = 0; k < kAhead; ++k)
          V::Prefetch(ahead + k * kLineBytes);
      }
      for (int32_t r = s0; r < s0 + kStrip; r += kRows) {
        typename V::V x[8];
        for (int32_t k = 0; k < 8; ++k) {
          // Row k of the tile: in 128-bit part h, source row
          // r + kRows - 1 - 8 h - k.
          x[k] = V::LoadRows([=](int32_t h) {
            return src + (r + kRows - 1 - 8 * h - k) * IMG_SIDE + c;
          });
        }
        Transpose8<V>(x);
        int16_t* d = dst + c * IMG_SIDE + IMG_SIDE - kRows - r;
        for (int32_t j = 0; j < 8; ++j) V::Store(d + j * IMG_SIDE, x[j]);
      }
    }
  }
}

// The quarter turn on one frame. Each 8 x 8 tile of the top-left quadrant
// starts a cycle of four tiles that the turn carries into each other; all
// four are read, turned by the same transpose as above, and written one
// place on. A vector holds V::kLanes / 8 tiles. The quadrant goes in bands of
// four tile rows, so that the cycle's tiles in the column-wise quadrants
// share cache lines with their neighbours in the band.
template <class V>
inline void RotateFrameInPlace(int16_t* frame) {
  constexpr int32_t kTile = 8, kHalf = IMG_SIDE / 2;
  constexpr int32_t kEnd = IMG_SIDE - kTile;
  constexpr int32_t kPer = V::kLanes / kTile, kGroups = 4 / kPer;
  constexpr int32_t kBand = 4 * kTile;
  static_assert(kPer * kGroups == 4);
  const auto at = [frame](int32_t r, int32_t c) {
    return frame + r * IMG_SIDE + c;
  };
  for (int32_t band = 0; band < kHalf; band += kBand) {
    for (int32_t c0 = 0; c0 < kHalf; c0 += kTile) {
      for (int32_t r0 = band; r0 < band + kBand; r0 += kTile) {
        // Top-left corners: tile k turned goes to tile k + 1.
        int16_t* const tile[4] = {at(r0, c0), at(c0, kEnd - r0),
                                  at(kEnd - r0, kEnd - c0), at(kEnd - c0, r0)};
        typename V::V x[kGroups][8];
        // 128-bit part h of group g holds tile g * kPer + h.
        for (int32_t g = 0; g < kGroups; ++g) {
          for (int32_t k = 0; k < 8; ++k)
            x[g][k] = V::LoadRows([&](int32_t h) {
              return tile[g * kPer + h] + (7 - k) * IMG_SIDE;
            });
          Transpose8<V>(x[g]);
        }
        for (int32_t g = 0; g < kGroups; ++g) {
          for (int32_t j = 0; j < 8; ++j)
            V::StoreRows(
                [&](int32_t h) {
                  return tile[(g * kPer + h + 1) % 4] + j * IMG_SIDE;
                },
                x[g][j]);
        }
      }
    }
  }
}

// The translation for a wrapper with a string copy, when the window is
// wide: its rows lie at one distance from their sources, so the window is
// one run of memory, copied with the pixels between its rows, which are
// then blanked. The string copy writes whole lines without first taking
// them for ownership as vector stores do (those were 1.4 x memcpy of a
// frame); it goes in blocks of rows, so that the blanks land in lines
// still near.
template <class V>
inline void MoveFrameByRun(int16_t* dst, const int16_t* src, Span cols,
                           Span rows) {
  constexpr int32_t kBlock = 32 * IMG_SIDE;  // measured against 8 and 64 rows
  const int32_t first = rows.dst_first * IMG_SIDE + cols.dst_first;
  const int32_t last = (rows.dst_first + rows.count - 1) * IMG_SIDE +
                       cols.dst_first + cols.count;
  const int32_t from = rows.src_first * IMG_SIDE + cols.src_first;
  const int32_t gap = IMG_SIDE - cols.count;
  const typename V::V blank = V::Splat(IMG_BLANK);
  BlankRun<V>(dst, first);
  for (int32_t at = first; at < last; at += kBlock) {
    const int32_t end = last - at < kBlock ? last : at + kBlock;
    V::CopyPixels(dst + at, src + from + (at - first),
                  static_cast<size_t>(end - at));
    // Each row's right band and the next row's left band are one run,
    // starting where a window row ends.
    for (int32_t g = at + cols.count; gap > 0 && g < end; g += IMG_SIDE) {
      if (gap < V::kLanes) {
        V::StoreFirst(dst + g, blank, gap);
      } else {
        BlankRun<V>(dst + g, gap);
      }
    }
  }
  BlankRun<V>(dst + last, IMG_PIXELS - last);
}

// Otherwise the window copied once and only the uncovered band blanked, so
// every destination pixel is written exactly once.
template <class V>
inline void MoveFrame(int16_t* dst, const int16_t* src, int32_t orgX,
                      int32_t orgY, int32_t magX, int32_t magY) {
  const Span cols = WindowSpan(orgX, magX);
  const Span rows = WindowSpan(orgY, magY);
  if (cols.count == 0 || rows.count == 0) {
    BlankRun<V>(dst, IMG_PIXELS);
    return;
  }
  if constexpr (requires(int16_t * d, const int16_t* s) {
                  V::CopyPixels(d, s, 1);
                }) {
    // Narrow windows would copy more between their rows than in them.
    if (cols.count >= IMG_SIDE / 2) {
      MoveFrameByRun<V>(dst, src, cols, rows);
      return;
    }
  }
  const int32_t tail = IMG_SIDE - cols.dst_first - cols.count;
  BlankRun<V>(dst, rows.dst_first * IMG_SIDE);
  for (int32_t k = 0; k < rows.count; ++k) {
    int16_t* d = dst + (rows.dst_first + k) * IMG_SIDE;
    BlankRun<V>(d, cols.dst_first);
    CopyRun<V>(d + cols.dst_first,
               src + (rows.src_first + k) * IMG_SIDE + cols.src_first,
               cols.count);
    BlankRun<V>(d + cols.dst_first + cols.count, tail);
  }
  const int32_t below = rows.dst_first + rows.count;
  BlankRun<V>(dst + below * IMG_SIDE, (IMG_SIDE - below) * IMG_SIDE);
}

}  // namespace veldarin
