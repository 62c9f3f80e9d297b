// SPDX-License-Identifier: BSD-3-Clause
// OpenCV doing each operation's work, for comparison only: the same frame
// shapes, the nearest call and a clamp where the library clamps.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_ops.h"

namespace {

// A header over the caller's pixels, not a copy: writes to the result land in that buffer. The
// const_cast is only there because cv::Mat takes a mutable pointer, so wrapped sources must only
// be read.
cv::Mat Wrap(const int16_t* p) {
  return cv::Mat(IMG_SIDE, IMG_SIDE, CV_16S, const_cast<int16_t*>(p));
}

void Clamp(cv::Mat& m) {
  cv::min(m, PIX_MAX, m);
  cv::max(m, PIX_MIN, m);
}

// The weights add up to 7456, so the centre becomes 1056 / 7456, about 0.142, and a flat area
// keeps its value. The division yields a new matrix, leaving ring untouched.
cv::Mat Kernel() {
  // The smoothing ring with a centre weight, normalised.
  static const float ring[25] = {32,  64,  192, 64,   32,  64,  416, 832, 416,
                                 64,  192, 832, 1056, 832, 192, 64,  416, 832,
                                 416, 64,  32,  64,   192, 64,  32};
  cv::Mat k(5, 5, CV_32F, const_cast<float*>(ring));
  return k / cv::sum(k)[0];
}

}  // namespace

void CvSingleThread() { cv::setNumThreads(1); }

void CvMove(int16_t* dst, const int16_t* src, int dx, int dy) {
  cv::Mat d = Wrap(dst);
  // Blanks the strips the shift uncovers; src must not be dst, or it would be wiped here.
  d.setTo(IMG_BLANK);
  // For dx 5, dy -7 the source rectangle starts at (0, 7) and the target at (5, 0), both 5
  // narrower and 7 shorter than the frame.
  const int w = IMG_SIDE - std::abs(dx), h = IMG_SIDE - std::abs(dy);
  Wrap(src)(cv::Rect(std::max(-dx, 0), std::max(-dy, 0), w, h))
      .copyTo(d(cv::Rect(std::max(dx, 0), std::max(dy, 0), w, h)));
}

void CvMirror(int16_t* dst, const int16_t* src) {
  cv::Mat d = Wrap(dst);
  cv::flip(Wrap(src), d, 1);
}

void CvRotate(int16_t* dst, const int16_t* src) {
  cv::Mat d = Wrap(dst);
  // d already has the result's size and type, so OpenCV writes into dst instead of allocating.
  cv::rotate(Wrap(src), d, cv::ROTATE_90_CLOCKWISE);
}

void CvSub(int16_t* dst, const int16_t* a, const int16_t* b) {
  cv::Mat d = Wrap(dst);
  cv::subtract(Wrap(a), Wrap(b), d);
  Clamp(d);
}

void CvAvg(int16_t* dst, const int16_t* a, const int16_t* b) {
  cv::Mat d = Wrap(dst);
  cv::addWeighted(Wrap(a), 0.5, Wrap(b), 0.5, 0.5, d);
  Clamp(d);
}

void CvFilter16(int16_t* dst, const int16_t* src) {
  // Built on the first call and reused by later ones.
  static const cv::Mat k = Kernel();
  cv::Mat d = Wrap(dst);
  cv::filter2D(Wrap(src), d, CV_16S, k, cv::Point(-1, -1), 0,
               cv::BORDER_REPLICATE);
  Clamp(d);
}

void CvFilterFloat(int16_t* dst, const int16_t* src) {
  static const cv::Mat k = Kernel();
  // Kept between calls so that only a thread's first call allocates them.
  thread_local cv::Mat f, g;
  Wrap(src).convertTo(f, CV_32F);
  cv::filter2D(f, g, CV_32F, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  cv::Mat d = Wrap(dst);
  g.convertTo(d, CV_16S);
  Clamp(d);
}
