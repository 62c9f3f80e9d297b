// The DLL as a host meets it: LoadLibrary, exports by name and ordinal,
// calls through the header's pointer types with the stack checked, and
// repeated loading while threads come and go.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "veldarin.h"

namespace {

// Calls fn with nargs 32-bit arguments from a stack misaligned by misalign
// bytes (0, 4, 8 or 12 below a 16-byte boundary) and stores in *popped how
// many bytes the callee removed from the stack. Needs edi to survive the
// call, so a callee that breaks the saved-register rule fails here too.
extern "C" int32_t VdCallProbe(FARPROC fn, const int32_t* args, int32_t nargs,
                               int32_t misalign, int32_t* popped);
asm(R"(
  .text
  .globl _VdCallProbe
_VdCallProbe:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
  andl $-16, %esp
  leal 15(,%ecx,4), %edx
  andl $-16, %edx
  subl %edx, %esp
  subl 20(%ebp), %esp
  xorl %edx, %edx
1:
  cmpl %ecx, %edx
  jge 2f
  movl (%esi,%edx,4), %eax
  movl %eax, (%esp,%edx,4)
  incl %edx
  jmp 1b
2:
  movl %esp, %edi
  call *8(%ebp)
  movl %esp, %ecx
  subl %edi, %ecx
  movl 24(%ebp), %edx
  movl %ecx, (%edx)
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

#ifdef VELDARIN_USE_CDECL
constexpr int32_t kCalleePops = 0;
#else
constexpr int32_t kCalleePops = 1;
#endif

struct Export {
  const char* name;
  int ordinal;
  int nargs;
  int32_t result;  // for the arguments of StackIsBalancedFromEveryAlignment
};
constexpr Export kExports[] = {{"RlRvsl", 1, 2, 0},    {"ImgClkw", 2, 2, 0},
                               {"SmthSharp", 3, 4, 0}, {"ImgSub", 4, 7, 4},
                               {"ImgAdd", 5, 7, 0},    {"ImgMove", 6, 7, 0}};

using Frame = std::vector<int16_t>;

Frame Ramp() {
  Frame f(IMG_PIXELS);
  for (int i = 0; i < IMG_PIXELS; ++i)
    f[i] = static_cast<int16_t>(i * 7 - 9000);
  return f;
}

class Library {
 public:
  Library() : h_(LoadLibraryA("VELDARIN.dll")) {}
  ~Library() {
    if (h_ != nullptr) FreeLibrary(h_);
  }
  HMODULE get() const { return h_; }
  template <typename Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(h_, name)));
  }

 private:
  HMODULE h_;
};

TEST(Loader, EveryExportByNameAndOrdinalIsOneFunction) {
  Library lib;
  ASSERT_NE(lib.get(), nullptr) << "LoadLibrary failed: " << GetLastError();
  for (const Export& e : kExports) {
    FARPROC by_name = GetProcAddress(lib.get(), e.name);
    FARPROC by_ordinal = GetProcAddress(lib.get(), MAKEINTRESOURCEA(e.ordinal));
    ASSERT_NE(by_name, nullptr) << e.name;
    EXPECT_EQ(by_name, by_ordinal) << e.name << " @" << e.ordinal;
  }
  EXPECT_EQ(GetProcAddress(lib.get(), MAKEINTRESOURCEA(0)), nullptr);
  EXPECT_EQ(GetProcAddress(
                lib.get(),
                MAKEINTRESOURCEA(sizeof(kExports) / sizeof(kExports[0]) + 1)),
            nullptr);
}

TEST(Loader, CallsThroughTheDeclaredTypes) {
  Library lib;
  ASSERT_NE(lib.get(), nullptr);
  auto mirror = lib.Get<decltype(&RlRvsl)>("RlRvsl");
  auto rotate = lib.Get<decltype(&ImgClkw)>("ImgClkw");
  ASSERT_NE(mirror, nullptr);
  ASSERT_NE(rotate, nullptr);
  const Frame src = Ramp();
  Frame m(IMG_PIXELS), r(IMG_PIXELS);
  EXPECT_EQ(mirror(m.data(), src.data()), 0);
  EXPECT_EQ(rotate(r.data(), src.data()), 0);
  EXPECT_EQ(m[5], src[506]);
  EXPECT_EQ(r[511], src[0]);
}

TEST(Loader, StackIsBalancedFromEveryAlignment) {
  Library lib;
  ASSERT_NE(lib.get(), nullptr);
  const Frame src = Ramp();
  for (const Export& e : kExports) {
    FARPROC fn = GetProcAddress(lib.get(), e.name);
    ASSERT_NE(fn, nullptr);
    for (int32_t misalign : {0, 4, 8, 12}) {
      Frame dst(IMG_PIXELS, 0);
      // Two frames, then the third pointer or kind and level, then a shift.
      const int32_t dst_arg =
          static_cast<int32_t>(reinterpret_cast<intptr_t>(dst.data()));
      const int32_t src_arg =
          static_cast<int32_t>(reinterpret_cast<intptr_t>(src.data()));
      const int32_t args[7] = {dst_arg,
                               src_arg,
                               e.nargs == 4 ? SMTH_SMOOTH : src_arg,
                               e.nargs == 4 ? 3 : 1,
                               1,
                               3,
                               5};
      int32_t popped = -1;
      const int32_t rc = VdCallProbe(fn, args, e.nargs, misalign, &popped);
      EXPECT_EQ(rc, e.result) << e.name;
      EXPECT_EQ(popped, kCalleePops * 4 * e.nargs)
          << e.name << " misaligned by " << misalign;
      EXPECT_NE(dst, Frame(IMG_PIXELS, 0)) << e.name << " wrote nothing";
    }
  }
}

DWORD WINAPI CallFromThread(LPVOID arg) {
  auto rotate = reinterpret_cast<decltype(&ImgClkw)>(arg);
  Frame src = Ramp(), dst(IMG_PIXELS);
  rotate(dst.data(), src.data());
  return dst[511] == src[0] ? 0 : 1;
}

TEST(Loader, LoadAndFreeWhileThreadsComeAndGo) {
  ASSERT_EQ(GetModuleHandleA("VELDARIN.dll"), nullptr) << "already loaded";
  for (int cycle = 0; cycle < 200; ++cycle) {
    HMODULE h = LoadLibraryA("VELDARIN.dll");
    ASSERT_NE(h, nullptr) << "cycle " << cycle;
    void* rotate = reinterpret_cast<void*>(GetProcAddress(h, "ImgClkw"));
    ASSERT_NE(rotate, nullptr);
    HANDLE threads[3];
    for (HANDLE& t : threads) {
      t = CreateThread(nullptr, 0, CallFromThread, rotate, 0, nullptr);
      ASSERT_NE(t, nullptr);
    }
    WaitForMultipleObjects(3, threads, TRUE, INFINITE);
    for (HANDLE t : threads) {
      DWORD code = 99;
      GetExitCodeThread(t, &code);
      EXPECT_EQ(code, 0u) << "cycle " << cycle;
      CloseHandle(t);
    }
    ASSERT_TRUE(FreeLibrary(h));
    ASSERT_EQ(GetModuleHandleA("VELDARIN.dll"), nullptr)
        << "still loaded after cycle " << cycle;
  }
}

}  // namespace
