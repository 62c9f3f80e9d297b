/* SPDX-License-Identifier: BSD-3-Clause
 *
 * A Windows host of VELDARIN.dll that first makes sure the DLL it loaded is
 * the variant it was built for. Every variant is called VELDARIN.dll, and a
 * __stdcall host that calls the __cdecl DLL (or the reverse) corrupts its
 * stack on the first call, so the host reads the DLL's version resource,
 * whose FileDescription names the variant, before it calls anything.
 *
 * Built from an unpacked zip, DIR (the DLL goes beside the program):
 *   MSVC      cl /I DIR\include windows_host.c DIR\lib\VELDARIN.lib
 *   clang-cl  clang-cl /I DIR\include windows_host.c DIR\lib\VELDARIN.lib
 *   MinGW     gcc -I DIR/include windows_host.c DIR/lib/libveldarin.dll.a
 * For the __cdecl DLL of the 32-bit zip, DIR is the zip's cdecl folder and
 * the compiler also gets /DVELDARIN_USE_CDECL (-DVELDARIN_USE_CDECL).
 *
 * It declares the few kernel32 functions it uses itself and ends through
 * ExitProcess, so that it needs no SDK header and runs with or without a C
 * runtime. Prints "host: ok" and exits 0, or says what is wrong and exits 1.
 */
#include <veldarin.h>

typedef void* Handle;
#define KERNEL32 __declspec(dllimport)
KERNEL32 Handle __stdcall GetStdHandle(unsigned long which);
KERNEL32 int __stdcall WriteFile(Handle file, const void* data,
                                 unsigned long size, unsigned long* written,
                                 void* overlapped);
KERNEL32 void __stdcall ExitProcess(unsigned int code);
KERNEL32 Handle __stdcall GetModuleHandleA(const char* name);
KERNEL32 Handle __stdcall FindResourceA(Handle module, const char* name,
                                        const char* type);
KERNEL32 Handle __stdcall LoadResource(Handle module, Handle resource);
KERNEL32 void* __stdcall LockResource(Handle data);
KERNEL32 unsigned long __stdcall SizeofResource(Handle module,
                                                Handle resource);

/* What this host was built to call. */
#if defined(_WIN64)
static const char kWanted[] = "VELDARIN DLL (x64)";
#elif defined(VELDARIN_USE_CDECL)
static const char kWanted[] = "VELDARIN DLL (x86, __cdecl)";
#else
static const char kWanted[] = "VELDARIN DLL (x86, __stdcall)";
#endif

static void say(const char* text) {
  unsigned long n = 0, written;
  while (text[n] != 0) ++n;
  WriteFile(GetStdHandle((unsigned long)-11), text, n, &written, 0);
}

/* The FileDescription string of a module's version resource, as ASCII, into
 * text; 0 when it has none. The resource is a tree of nodes whose keys and
 * text values are UTF-16, each value starting on a 4-byte boundary. */
static int file_description(Handle module, char* text, unsigned long size) {
  static const char kKey[] = "FileDescription";
  const unsigned long key_units = sizeof kKey; /* with its NUL */
  const char* ID_VERSION = (const char*)1;
  const char* RT_VERSION = (const char*)16;
  Handle found = FindResourceA(module, ID_VERSION, RT_VERSION);
  const unsigned char* block;
  unsigned long bytes, at, i, out = 0;
  if (found == 0) return 0;
  block = (const unsigned char*)LockResource(LoadResource(module, found));
  bytes = SizeofResource(module, found);
  if (block == 0) return 0;
  for (at = 0; at + 2 * key_units <= bytes; at += 2) {
    for (i = 0; i < key_units; ++i)
      if (block[at + 2 * i] != (unsigned char)kKey[i] ||
          block[at + 2 * i + 1] != 0)
        break;
    if (i < key_units) continue;
    at = (at + 2 * key_units + 3) & ~3ul; /* the value, 4-byte aligned */
    while (at + 1 < bytes && out + 1 < size &&
           (block[at] != 0 || block[at + 1] != 0)) {
      text[out++] = block[at + 1] == 0 ? (char)block[at] : '?';
      at += 2;
    }
    text[out] = 0;
    return 1;
  }
  return 0;
}

static int same(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

static int16_t src[IMG_PIXELS], dst[IMG_PIXELS];

int main(void) {
  char loaded[128];
  int i;
  if (!file_description(GetModuleHandleA("VELDARIN.dll"), loaded,
                        sizeof loaded)) {
    say("host: VELDARIN.dll has no version resource\n");
    ExitProcess(1);
  }
  if (!same(loaded, kWanted)) {
    say("host: the loaded DLL is \"");
    say(loaded);
    say("\", this host is built for \"");
    say(kWanted);
    say("\"\n");
    ExitProcess(1);
  }
  for (i = 0; i < IMG_PIXELS; ++i) src[i] = (int16_t)(i % 8191 - 4095);
  RlRvsl(dst, src);
  if (dst[0] != src[511] || dst[511] != src[0]) {
    say("host: RlRvsl gave a wrong result\n");
    ExitProcess(1);
  }
  say("host: ok\n");
  ExitProcess(0);
  return 0;
}
