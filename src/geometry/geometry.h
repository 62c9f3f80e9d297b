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

}  // namespace veldarin
