/* SPDX-License-Identifier: BSD-3-Clause */
/* A host as an MSVC-style toolchain builds it (cl or clang-cl, linked by
 * link or lld-link against VELDARIN.lib), with no C runtime at all: it checks
 * a few results it can work out alone and reports through kernel32, which
 * it declares itself. Prints "consumer: ok" and exits 0 when all agree. */
#include <veldarin.h>

typedef void* Handle;
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* data,
                                              unsigned long size,
                                              unsigned long* written,
                                              void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static int16_t a[IMG_PIXELS], b[IMG_PIXELS], c[IMG_PIXELS];

static void say(const char* text) {
  unsigned long n = 0, written;
  while (text[n] != 0) ++n;
  WriteFile(GetStdHandle((unsigned long)-11), text, n, &written, 0);
}

static int check(int ok, const char* what) {
  if (!ok) {
    say("consumer: wrong: ");
    say(what);
    say("\n");
  }
  return ok ? 0 : 1;
}

/* The entry point itself: nothing of a runtime runs before it. */
void __stdcall HostStart(void) {
  int i, bad = 0;
  for (i = 0; i < IMG_PIXELS; ++i) a[i] = (int16_t)(i % 8191 - 4095);
  RlRvsl(b, a);
  bad += check(b[0] == a[511] && b[511] == a[0], "RlRvsl");
  ImgClkw(c, a);
  bad += check(c[511] == a[0] && c[0] == a[511 * 512], "ImgClkw");
  ImgMove(c, a, 0, 1, 0, 1, 0);
  bad += check(c[0] == IMG_BLANK && c[1] == a[0], "ImgMove");
  bad += check(ImgSub(c, a, a, 4, 5, 4, 5) == ALIGN_RIGHT_DOWN, "ImgSub");
  ImgAdd(c, a, a, 0, 0, 0, 0);
  bad += check(c[12345] == a[12345], "ImgAdd");
  for (i = 0; i < IMG_PIXELS; ++i) a[i] = 1000;
  SmthSharp(c, a, SMTH_SMOOTH, 1);
  bad += check(c[100 * 512 + 100] == 999 && c[0] == 1000, "SmthSharp");
  if (bad == 0) say("consumer: ok\n");
  ExitProcess(bad);
}
