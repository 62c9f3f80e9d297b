// Operations that move pixels without changing their values.
#pragma once

#include <stdint.h>

namespace veldarin {

// dst(R, C) = src(R, 511 - C); dst and src must not overlap.
void RlRvsl_C(int16_t* dst, const int16_t* src);
// Mirror one frame onto itself by swapping pixel pairs.
void RlRvslInPlace_C(int16_t* frame);

// dst(R, C) = src(511 - C, R); dst and src must not overlap.
void ImgClkw_C(int16_t* dst, const int16_t* src);
// Rotate one frame onto itself by four-cycles of pixels.
void ImgClkwInPlace_C(int16_t* frame);

// Copy the window of a translation into dst, which must be wholly blank
// already. Windows reaching outside a frame are cut to the pixels whose
// source and destination both lie inside; a magnitude of 512 or more on
// either axis copies nothing.
void ImgMoveWindow_C(int16_t* dst, const int16_t* src, int32_t orgX,
                     int32_t orgY, int32_t magX, int32_t magY);

// The whole translation: blank dst, then copy the window.
void ImgMove_C(int16_t* dst, const int16_t* src, int32_t orgX, int32_t orgY,
               int32_t magX, int32_t magY);

}  // namespace veldarin
