/* SPDX-License-Identifier: BSD-3-Clause */
/* A host of VELDARIN in plain C: a few calls whose results it can check
 * without the library's help. Prints "consumer: ok" and exits 0 when all
 * agree. */
#include <stdio.h>
#include <veldarin.h>

static int16_t a[IMG_PIXELS], b[IMG_PIXELS], c[IMG_PIXELS];

static int check(int ok, const char* what) {
  if (!ok) printf("consumer: %s is wrong\n", what);
  return ok ? 0 : 1;
}

int main(void) {
  int i, bad = 0;
  for (i = 0; i < IMG_PIXELS; ++i) a[i] = (int16_t)(i % 8191 - 4095);

  RlRvsl(b, a);
  bad += check(b[0] == a[511] && b[511] == a[0], "RlRvsl");
  ImgClkw(c, a);
  bad += check(c[511] == a[0] && c[0] == a[511 * 512], "ImgClkw");
  /* Shift right by one: orgX = 1, magX = 1. */
  ImgMove(c, a, 0, 1, 0, 1, 0);
  bad += check(c[0] == IMG_BLANK && c[1] == a[0], "ImgMove");
  bad += check(ImgSub(c, a, a, 4, 5, 4, 5) == ALIGN_RIGHT_DOWN, "ImgSub");
  ImgAdd(c, a, a, 0, 0, 0, 0);
  bad += check(c[12345] == a[12345], "ImgAdd");
  SmthSharp(c, a, SMTH_SMOOTH, 0);
  bad += check(c[777] == a[777], "SmthSharp");
  if (bad == 0) printf("consumer: ok\n");
  return bad;
}
