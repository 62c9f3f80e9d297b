// The DLL as a host meets it: LoadLibrary, exports by name and ordinal,
// calls through the header's pointer types with the stack checked, and
// repeated loading while threads come and go.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <iterator>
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
};
constexpr Export kExports[] = {{"RlRvsl", 1}, {"ImgClkw", 2}, {"SmthSharp", 3},
                               {"ImgSub", 4}, {"ImgAdd", 5},  {"ImgMove", 6}};

// Calls with arguments that run the processor's fast paths: each filter
// kind, real shifts in several directions and widths that are not a
// multiple of a vector.
struct ProbeCall {
  const char* name;
  int nargs;
  int32_t result;
  int32_t rest[5];  // after dst and src: kind, level; or b, then the shift
};
constexpr ProbeCall kProbeCalls[] = {
    {"RlRvsl", 2, 0, {}},
    {"ImgClkw", 2, 0, {}},
    {"SmthSharp", 4, 0, {SMTH_SHARPEN, 5}},
    {"SmthSharp", 4, 0, {SMTH_SMOOTH, 3}},
    {"ImgSub", 7, ALIGN_RIGHT_DOWN, {0, 1, 1, 3, 5}},
    {"ImgSub", 7, ALIGN_LEFT_UP, {0, 0, 0, 17, 0}},
    {"ImgAdd", 7, 0, {0, 0, 4, 9, 4}},
    {"ImgMove", 7, 0, {0, 1, 1, 3, 5}},
    {"ImgMove", 7, 0, {0, 0, 0, 31, 2}},
};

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

int32_t Arg(const void* p) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(p));
}

// The stack words of one call: dst and src, then the rest of the table row,
// with b standing in the third place of the seven-argument exports.
void ProbeArgs(const ProbeCall& call, int16_t* dst, const Frame& src,
               const Frame& b, int32_t args[7]) {
  args[0] = Arg(dst);
  args[1] = Arg(src.data());
  std::copy(std::begin(call.rest), std::end(call.rest), args + 2);
  if (call.nargs == 7) args[2] = Arg(b.data());
}

Frame Reversed(Frame f) {
  std::reverse(f.begin(), f.end());
  return f;
}

TEST(Loader, StackIsBalancedFromEveryAlignment) {
  Library lib;
  ASSERT_NE(lib.get(), nullptr);
  const Frame src = Ramp(), b = Reversed(Ramp());
  for (const ProbeCall& call : kProbeCalls) {
    FARPROC fn = GetProcAddress(lib.get(), call.name);
    ASSERT_NE(fn, nullptr);
    // The call from a 16-byte aligned stack, as a compiler makes it, gives
    // the bits that every misaligned call must give too.
    Frame aligned;
    for (int32_t misalign : {0, 4, 8, 12}) {
      Frame dst(IMG_PIXELS, 0);
      int32_t args[7];
      ProbeArgs(call, dst.data(), src, b, args);
      int32_t popped = -1;
      const int32_t rc = VdCallProbe(fn, args, call.nargs, misalign, &popped);
      EXPECT_EQ(rc, call.result) << call.name;
      EXPECT_EQ(popped, kCalleePops * 4 * call.nargs)
          << call.name << " misaligned by " << misalign;
      if (misalign == 0) {
        EXPECT_NE(dst, Frame(IMG_PIXELS, 0)) << call.name << " wrote nothing";
        aligned = dst;
      } else {
        EXPECT_TRUE(dst == aligned)
            << call.name << " gives other bits when misaligned by " << misalign;
      }
    }
  }
}

// One export called on a host thread between loads, checked against the
// bits that a call from the test's own thread gave.
struct ThreadJob {
  FARPROC fn;
  const ProbeCall* call;
  const Frame* src;
  const Frame* b;
  const Frame* want;
};

DWORD WINAPI RunJob(LPVOID arg) {
  const ThreadJob& job = *static_cast<const ThreadJob*>(arg);
  Frame dst(IMG_PIXELS, 0);
  int32_t args[7];
  ProbeArgs(*job.call, dst.data(), *job.src, *job.b, args);
  int32_t popped;
  const int32_t rc = VdCallProbe(job.fn, args, job.call->nargs, 0, &popped);
  return rc == job.call->result && dst == *job.want ? 0 : 1;
}

// The handles this process holds, counted in the system's handle list
// (kernel32's GetProcessHandleCount answers 0 under Wine).
long HandleCount() {
  struct Entry {
    ULONG pid;
    BYTE type, flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
  };
  struct List {
    ULONG count;
    Entry entries[1];
  };
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto query =
      reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  constexpr ULONG kSystemHandleInformation = 16;
  constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
  std::vector<uint8_t> buf(1 << 20);
  LONG status;
  ULONG used;
  while ((status = query(kSystemHandleInformation, buf.data(),
                         static_cast<ULONG>(buf.size()), &used)) ==
         kLengthMismatch)
    buf.resize(buf.size() * 2);
  EXPECT_EQ(status, 0) << "NtQuerySystemInformation";
  if (status != 0) return -1;
  const List* list = reinterpret_cast<const List*>(buf.data());
  long count = 0;
  for (ULONG i = 0; i < list->count; ++i)
    if (list->entries[i].pid == GetCurrentProcessId()) ++count;
  return count;
}

TEST(Loader, LoadAndFreeWhileThreadsComeAndGo) {
  ASSERT_EQ(GetModuleHandleA("VELDARIN.dll"), nullptr) << "already loaded";
  constexpr int kCalls = sizeof(kProbeCalls) / sizeof(kProbeCalls[0]);
  const Frame src = Ramp(), b = Reversed(Ramp());
  std::vector<Frame> want(kCalls, Frame(IMG_PIXELS, 0));
  {
    Library lib;
    ASSERT_NE(lib.get(), nullptr);
    for (int i = 0; i < kCalls; ++i) {
      int32_t args[7], popped;
      ProbeArgs(kProbeCalls[i], want[i].data(), src, b, args);
      VdCallProbe(GetProcAddress(lib.get(), kProbeCalls[i].name), args,
                  kProbeCalls[i].nargs, 0, &popped);
    }
  }
  // Each cycle loads the DLL, runs two exports on threads that start and
  // end within it, and frees the DLL; in turn every export runs.
  constexpr int kCycles = 2000, kThreads = 2;
  long handles_before = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    // The first cycle lets the process make whatever it makes once.
    if (cycle == 1) handles_before = HandleCount();
    HMODULE h = LoadLibraryA("VELDARIN.dll");
    ASSERT_NE(h, nullptr) << "cycle " << cycle;
    ThreadJob jobs[kThreads];
    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
      const int i = (cycle * kThreads + t) % kCalls;
      jobs[t] = {GetProcAddress(h, kProbeCalls[i].name), &kProbeCalls[i], &src,
                 &b, &want[i]};
      ASSERT_NE(jobs[t].fn, nullptr);
      threads[t] = CreateThread(nullptr, 0, RunJob, &jobs[t], 0, nullptr);
      ASSERT_NE(threads[t], nullptr);
    }
    WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
    for (int t = 0; t < kThreads; ++t) {
      DWORD code = 99;
      GetExitCodeThread(threads[t], &code);
      EXPECT_EQ(code, 0u) << jobs[t].call->name << ", cycle " << cycle;
      CloseHandle(threads[t]);
    }
    ASSERT_TRUE(FreeLibrary(h));
    ASSERT_EQ(GetModuleHandleA("VELDARIN.dll"), nullptr)
        << "still loaded after cycle " << cycle;
  }
  ASSERT_GT(handles_before, 0) << "the handle list names none of ours";
  EXPECT_LE(HandleCount(), handles_before)
      << "handles left behind by " << kCycles - 1 << " cycles";
}

}  // namespace
