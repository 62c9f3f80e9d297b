/* SPDX-License-Identifier: BSD-3-Clause */
/* A plugin that carries VELDARIN inside it: a shared library linked with
 * the static library, so that its host needs no libveldarin.so. The host
 * finds plugin_rotate by name. */
#include <veldarin.h>

__attribute__((visibility("default"))) int32_t plugin_rotate(int16_t* dst, const int16_t* src) {
  return ImgClkw(dst, src);
}
