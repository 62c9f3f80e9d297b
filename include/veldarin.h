// SPDX-License-Identifier: BSD-3-Clause
/* VELDARIN: whole-image operations on fixed 512 x 512 frames.
 *
 * A frame is 262,144 signed 16-bit pixels (IMG_PIXELS), stored row by row
 * without gaps: pixel (R, C) is element R * 512 + C, row 0 is the top row
 * and column 0 the left column. Every function takes the address of pixel
 * (0, 0) of frames that the caller owns; nothing is allocated and no address
 * is kept after a call returns. Any address aligned to 2 bytes (an int16_t's
 * own alignment) works, whatever its alignment to 16 or 32; pixels may hold
 * any of the 65,536 values.
 *
 * The value -2000 (IMG_BLANK) marks a pixel that holds no data. It fills
 * every part of a result for which the source has no pixel. Blanks do not
 * propagate: in the difference, the mean and the filter a blank source pixel
 * is the ordinary number -2000 (a - blank is a + 2000), with the one
 * exception of the filter's corner rule (see SmthSharp); a computed value
 * that happens to be -2000 cannot be told from a blank. Computed values
 * (the mean, the difference, the filtered value) are clamped to
 * [PIX_MIN, PIX_MAX] = [-4096, 4095]; pixels that are only moved keep their
 * value, whatever it is.
 *
 * Every export writes every pixel of dst and returns a 32-bit signed integer.
 * dst may be any of the sources of a call (one frame passed twice, or three
 * times to ImgSub and ImgAdd): the result is the one the call gives with
 * separate frames. A partial overlap is not supported. A null frame address
 * makes a call touch no memory; it then returns what it would return
 * otherwise. Calls keep no state: any number of threads may call
 * at once, as long as no frame that one call writes is used by another call
 * at the same time.
 *
 * Shifts: to shift the second frame by dx columns (positive: right) and dy
 * rows (positive: down), pass orgX = max(dx, 0), orgY = max(dy, 0),
 * magX = |dx|, magY = |dy|. Then ImgMove, ImgAdd and ImgSub agree: dst(R, C)
 * is made from pixel (R - dy, C - dx) of the second frame where that lies in
 * the frame, and is IMG_BLANK elsewhere.
 *
 * Calling convention: on 32-bit Windows the exports are __stdcall (the callee
 * pops its arguments). A DLL built for __cdecl hosts is declared by defining
 * VELDARIN_USE_CDECL before including this header (the two 32-bit DLLs are
 * both VELDARIN.dll; their version resources' FileDescription ends in
 * "(x86, __stdcall)" or "(x86, __cdecl)"). 64-bit Windows has one
 * convention, and so has every other platform: VELDARIN_CALL is empty there
 * or has no effect.
 *
 * The DLL exports these six functions by undecorated name and by ordinal
 * (1 to 6, given with each) and nothing else.
 */
#ifndef VELDARIN_H
#define VELDARIN_H

/* The version of this header and of the library built with it. The build
 * takes the project version from these lines, so the DLL's version resource,
 * the CMake package version and the .pc file's Version always equal them.
 * The library has no call that reports its version: a host compares these
 * with the file version of the DLL it loads if it needs to. */
#define VELDARIN_VERSION_MAJOR 1
#define VELDARIN_VERSION_MINOR 0
#define VELDARIN_VERSION_PATCH 0

#include <stdint.h>

#if defined(_WIN32) && defined(VELDARIN_USE_CDECL)
#define VELDARIN_CALL __cdecl
#elif defined(_WIN32)
#define VELDARIN_CALL __stdcall
#else
#define VELDARIN_CALL
#endif

/* Windows takes its export list from the module definition file; elsewhere
 * the shared library is built with hidden visibility and this opens the six
 * exports. */
#if defined(VELDARIN_BUILDING) && !defined(_WIN32)
#define VELDARIN_API __attribute__((visibility("default")))
#else
#define VELDARIN_API
#endif

enum {
  IMG_SIDE = 512,
  IMG_PIXELS = 512 * 512,
  IMG_BLANK = -2000,
  PIX_MIN = -4096,
  PIX_MAX = 4095
};

/* The kind argument of SmthSharp. */
enum { SMTH_SHARPEN = 0, SMTH_SMOOTH = 1 };

/* The alignment case that ImgSub returns. It is chosen from the direction
 * flags orgX and orgY alone, each tested for zero, and for ALIGN_NONE from
 * the distances too. It names the flags, not how far the picture moved: a
 * flag with a zero distance still selects its case, so
 * ImgSub(dst, a, b, 1, 1, 0, 0) returns ALIGN_RIGHT_DOWN, not ALIGN_NONE;
 * the sign of a distance is not looked at. */
enum {
  ALIGN_NONE = 0,      /* orgX == 0, orgY == 0, magX == 0, magY == 0 */
  ALIGN_LEFT_UP = 1,   /* orgX == 0, orgY == 0, magX != 0 or magY != 0 */
  ALIGN_LEFT_DOWN = 2, /* orgX == 0, orgY != 0, any distances */
  ALIGN_RIGHT_UP = 3,  /* orgX != 0, orgY == 0, any distances */
  ALIGN_RIGHT_DOWN = 4 /* orgX != 0, orgY != 0, any distances */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Mirror src left to right: dst(R, C) = src(R, 511 - C). Values are copied
 * unchanged. Returns 0. Ordinal 1. */
VELDARIN_API int32_t VELDARIN_CALL RlRvsl(int16_t* dst, const int16_t* src);

/* Rotate src a quarter turn clockwise: dst(R, C) = src(511 - C, R), so the
 * top row of src becomes the rightmost column of dst. Values are copied
 * unchanged. Returns 0. Ordinal 2. */
VELDARIN_API int32_t VELDARIN_CALL ImgClkw(int16_t* dst, const int16_t* src);

/* Smooth (kind SMTH_SMOOTH) or sharpen (kind SMTH_SHARPEN) src with a 5 x 5
 * weighted filter at strength level 1 (weakest) to 5 (strongest), in 32-bit
 * fixed point. Level 0, any other kind, or a level outside 0 .. 5 gives an
 * exact copy of src. The two-pixel border is copied unchanged and unclamped;
 * a pixel whose 5 x 5 window has IMG_BLANK at one of its four corners keeps
 * its source value, clamped; every other pixel gets the filtered value,
 * clamped to [PIX_MIN, PIX_MAX]. Blanks elsewhere in the window are summed
 * as -2000.
 *
 * The filtered value of pixel (R, C): S = sum of K[i][j] * src(R-2+i, C-2+j)
 * over the window, in 32 bits; V = (((S >> 14) * G) >> 11) + 1, with
 * arithmetic shifts (towards minus infinity); no step overflows 32 bits.
 * The ring of K is the table on the left, negated for SMTH_SHARPEN; its
 * centre weight c and the gain G depend on kind and level:
 *
 *     32  64 192  64  32      level       1     2     3     4     5
 *     64 416 832 416  64      sharpen c  19744 11776  9248  8080  7440
 *    192 832  c  832 192              G   2520  6248 11784 19976 32264
 *     64 416 832 416  64      smooth  c  13360  5392  2848  1680  1056
 *     32  64 192  64  32              G   1696  2848  3632  4152  4504
 *
 * The scale is 2^25 and nothing rounds to the nearest value: the shifts
 * truncate downwards and then 1 is added. So a flat area changes slightly:
 * 1000 smoothed at level 1 gives 999, sharpened at level 1 gives 1002, and
 * 0 gives 1 at every level. docs/filter.md has the table of flat fields and
 * a reference in C. Returns 0. Ordinal 3. */
VELDARIN_API int32_t VELDARIN_CALL SmthSharp(int16_t* dst, const int16_t* src,
                                             int32_t kind, int32_t level);

/* dst = a - b with b shifted, clamped to [PIX_MIN, PIX_MAX]; pixels for which
 * the shifted b has no pixel are IMG_BLANK. orgX and orgY are read only as
 * direction flags (non-zero: b moves right or down, zero: left or up) and
 * magX, magY as the distances, so b's picture moves by dx = orgX ? magX :
 * -magX and dy = orgY ? magY : -magY; dst(R, C) combines a(R, C) with
 * b(R - dy, C - dx). Any distance is accepted: one of 512 or more on either
 * axis leaves dst wholly blank, and a negative one moves b the other way.
 * Returns the alignment case, ALIGN_NONE .. ALIGN_RIGHT_DOWN: the flags
 * select it, and with both flags zero the distances tell ALIGN_NONE (both
 * 0) from ALIGN_LEFT_UP; see the ALIGN_ enum. Ordinal 4. */
VELDARIN_API int32_t VELDARIN_CALL ImgSub(int16_t* dst, const int16_t* a,
                                          const int16_t* b, int32_t orgX,
                                          int32_t orgY, int32_t magX,
                                          int32_t magY);

/* dst = the mean of a and shifted b, halves rounded up (floor((a + b + 1) /
 * 2)), clamped to [PIX_MIN, PIX_MAX]. Shift, blanks and frames as ImgSub.
 * Returns 0. Ordinal 5. */
VELDARIN_API int32_t VELDARIN_CALL ImgAdd(int16_t* dst, const int16_t* a,
                                          const int16_t* b, int32_t orgX,
                                          int32_t orgY, int32_t magX,
                                          int32_t magY);

/* Copy a window of src to dst and blank the rest. The window is
 * 512 - magX columns by 512 - magY rows; it starts at column magX - orgX, row
 * magY - orgY of src and lands at column orgX, row orgY of dst, so content
 * moves by dx = 2 * orgX - magX, dy = 2 * orgY - magY. Pixels are copied
 * unchanged. reserved is never read; pass 0. Arguments outside 0 <= org <= mag <= 512
 * are accepted: exactly the window pixels whose source and destination both
 * lie in the frames are copied, and a magnitude of 512 or more on either axis
 * leaves dst wholly blank without reading src. Returns 0. Ordinal 6. */
VELDARIN_API int32_t VELDARIN_CALL ImgMove(int16_t* dst, const int16_t* src,
                                           int32_t reserved, int32_t orgX,
                                           int32_t orgY, int32_t magX,
                                           int32_t magY);

#ifdef __cplusplus
}
#endif

#endif /* VELDARIN_H */
