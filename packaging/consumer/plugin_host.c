/* SPDX-License-Identifier: BSD-3-Clause */
/* A host of plugins: loads the plugin named on the command line as a host
 * would (dlopen, local symbols, every reference bound at once), calls its
 * plugin_rotate on a frame and checks every pixel against the quarter turn
 * worked out here. Prints "consumer: ok" and exits 0 when all agree. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

#define SIDE 512

static int16_t src[SIDE * SIDE], dst[SIDE * SIDE];

int main(int argc, char** argv) {
  void* plugin;
  int32_t (*rotate)(int16_t*, const int16_t*);
  int r, c, wrong = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: plugin_host PLUGIN.so\n");
    return 2;
  }
  plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!plugin) {
    printf("consumer: dlopen: %s\n", dlerror());
    return 1;
  }
  *(void**)&rotate = dlsym(plugin, "plugin_rotate");
  if (!rotate) {
    printf("consumer: no plugin_rotate: %s\n", dlerror());
    return 1;
  }
  /* Distinct values along rows and columns, so that a transposed or
   * mirrored result cannot pass. */
  for (r = 0; r < SIDE * SIDE; ++r) src[r] = (int16_t)((r * 7919) % 65521 - 32760);
  for (r = 0; r < SIDE * SIDE; ++r) dst[r] = 12345;
  if (rotate(dst, src) != 0) {
    printf("consumer: ImgClkw through the plugin did not return 0\n");
    return 1;
  }
  /* dst(R, C) = src(511 - C, R) */
  for (r = 0; r < SIDE; ++r)
    for (c = 0; c < SIDE; ++c)
      if (dst[r * SIDE + c] != src[(SIDE - 1 - c) * SIDE + r] && wrong++ < 5)
        printf("consumer: pixel (%d, %d) is %d, not %d\n", r, c, dst[r * SIDE + c],
               src[(SIDE - 1 - c) * SIDE + r]);
  if (wrong) {
    printf("consumer: %d pixels of the quarter turn are wrong\n", wrong);
    return 1;
  }
  dlclose(plugin);
  printf("consumer: ok\n");
  return 0;
}
