// SPDX-License-Identifier: BSD-3-Clause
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

#if defined(__x86_64__)
// Calls fn with nargs 64-bit arguments as the x64 convention passes them
// (four in rcx, rdx, r8, r9, the rest on the stack above the 32-byte home
// area, the stack 16-byte aligned) and stores in *broken a bit for each
// register the callee must give back and did not: rbx, rsi, rdi, r12 to r15
// (bits 0 to 6), xmm6 to xmm15 (bits 8 to 17), rsp (bit 31). Those
// registers hold distinct patterns across the call. misalign must be 0: the
// convention allows no other stack.
extern "C" int32_t VdCallProbe(FARPROC fn, const intptr_t* args, intptr_t nargs,
                               intptr_t misalign, int32_t* broken);
asm(R"(
  .section .rdata,"dr"
  .p2align 4
VdProbeXmm:
  .quad 0x0606060606060606, 0x1616161616161616
  .quad 0x0707070707070707, 0x1717171717171717
  .quad 0x0808080808080808, 0x1818181818181818
  .quad 0x0909090909090909, 0x1919191919191919
  .quad 0x0a0a0a0a0a0a0a0a, 0x1a1a1a1a1a1a1a1a
  .quad 0x0b0b0b0b0b0b0b0b, 0x1b1b1b1b1b1b1b1b
  .quad 0x0c0c0c0c0c0c0c0c, 0x1c1c1c1c1c1c1c1c
  .quad 0x0d0d0d0d0d0d0d0d, 0x1d1d1d1d1d1d1d1d
  .quad 0x0e0e0e0e0e0e0e0e, 0x1e1e1e1e1e1e1e1e
  .quad 0x0f0f0f0f0f0f0f0f, 0x1f1f1f1f1f1f1f1f
  .text
  .globl VdCallProbe
VdCallProbe:
  pushq %rbp
  movq %rsp, %rbp
  pushq %rbx
  pushq %rsi
  pushq %rdi
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $168, %rsp
  movdqu %xmm6, 0(%rsp)
  movdqu %xmm7, 16(%rsp)
  movdqu %xmm8, 32(%rsp)
  movdqu %xmm9, 48(%rsp)
  movdqu %xmm10, 64(%rsp)
  movdqu %xmm11, 80(%rsp)
  movdqu %xmm12, 96(%rsp)
  movdqu %xmm13, 112(%rsp)
  movdqu %xmm14, 128(%rsp)
  movdqu %xmm15, 144(%rsp)
  movq %rcx, 16(%rbp)
  movq %rdx, 24(%rbp)
  movq %r8, %rax
  cmpq $4, %rax
  jge 1f
  movq $4, %rax
1:
  leaq 15(,%rax,8), %rax
  andq $-16, %rax
  subq %rax, %rsp
  movq $4, %rax
2:
  cmpq %r8, %rax
  jge 3f
  movq (%rdx,%rax,8), %r10
  movq %r10, (%rsp,%rax,8)
  incq %rax
  jmp 2b
3:
  movabsq $0x1b1b1b1b1b1b1b1b, %rbx
  movabsq $0x5e5e5e5e5e5e5e5e, %rsi
  movabsq $0xd1d1d1d1d1d1d1d1, %rdi
  movabsq $0x1212121212121212, %r12
  movabsq $0x1313131313131313, %r13
  movabsq $0x1414141414141414, %r14
  movabsq $0x1515151515151515, %r15
  leaq VdProbeXmm(%rip), %r10
  movdqa 0(%r10), %xmm6
  movdqa 16(%r10), %xmm7
  movdqa 32(%r10), %xmm8
  movdqa 48(%r10), %xmm9
  movdqa 64(%r10), %xmm10
  movdqa 80(%r10), %xmm11
  movdqa 96(%r10), %xmm12
  movdqa 112(%r10), %xmm13
  movdqa 128(%r10), %xmm14
  movdqa 144(%r10), %xmm15
  movq 24(%rbp), %r11
  movq 0(%r11), %rcx
  movq 8(%r11), %rdx
  movq 16(%r11), %r8
  movq 24(%r11), %r9
  movq %rsp, 40(%rbp)
  call *16(%rbp)
  movq %rax, 32(%rbp)
  xorl %r11d, %r11d
  movabsq $0x1b1b1b1b1b1b1b1b, %r10
  cmpq %r10, %rbx
  je 4f
  orl $0x1, %r11d
4:
  movabsq $0x5e5e5e5e5e5e5e5e, %r10
  cmpq %r10, %rsi
  je 4f
  orl $0x2, %r11d
4:
  movabsq $0xd1d1d1d1d1d1d1d1, %r10
  cmpq %r10, %rdi
  je 4f
  orl $0x4, %r11d
4:
  movabsq $0x1212121212121212, %r10
  cmpq %r10, %r12
  je 4f
  orl $0x8, %r11d
4:
  movabsq $0x1313131313131313, %r10
  cmpq %r10, %r13
  je 4f
  orl $0x10, %r11d
4:
  movabsq $0x1414141414141414, %r10
  cmpq %r10, %r14
  je 4f
  orl $0x20, %r11d
4:
  movabsq $0x1515151515151515, %r10
  cmpq %r10, %r15
  je 4f
  orl $0x40, %r11d
4:
  leaq VdProbeXmm(%rip), %r10
  .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  movdqa (16 * (\n - 6))(%r10), %xmm0
  pcmpeqb %xmm\n, %xmm0
  pmovmskb %xmm0, %eax
  cmpl $0xffff, %eax
  je 5f
  orl $(1 << (\n + 2)), %r11d
5:
  .endr
  cmpq 40(%rbp), %rsp
  je 6f
  orl $0x80000000, %r11d
6:
  movq 48(%rbp), %rax
  movl %r11d, (%rax)
  movl 32(%rbp), %eax
  leaq -224(%rbp), %rsp
  movdqu 0(%rsp), %xmm6
  movdqu 16(%rsp), %xmm7
  movdqu 32(%rsp), %xmm8
  movdqu 48(%rsp), %xmm9
  movdqu 64(%rsp), %xmm10
  movdqu 80(%rsp), %xmm11
  movdqu 96(%rsp), %xmm12
  movdqu 112(%rsp), %xmm13
  movdqu 128(%rsp), %xmm14
  movdqu 144(%rsp), %xmm15
  addq $168, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rdi
  popq %rsi
  popq %rbx
  popq %rbp
  ret
)");

// The only stack the convention allows, and what the probe must report.
constexpr int32_t kMisalignments[] = {0};
constexpr int32_t ProbeWant(int) { return 0; }
constexpr const char* kProbeWord = "registers not given back (bit mask)";
#else
// Calls fn with nargs 32-bit arguments from a stack misaligned by misalign
// bytes (0, 4, 8 or 12 below a 16-byte boundary) and stores in *popped how
// many bytes the callee removed from the stack. Needs edi to survive the
// call, so a callee that breaks the saved-register rule fails here too.
extern "C" int32_t VdCallProbe(FARPROC fn, const intptr_t* args, intptr_t nargs,
                               intptr_t misalign, int32_t* popped);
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
constexpr int32_t kMisalignments[] = {0, 4, 8, 12};
constexpr int32_t ProbeWant(int nargs) { return kCalleePops * 4 * nargs; }
constexpr const char* kProbeWord = "bytes popped";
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

intptr_t Arg(const void* p) { return reinterpret_cast<intptr_t>(p); }

// The stack words of one call: dst and src, then the rest of the table row,
// with b standing in the third place of the seven-argument exports.
void ProbeArgs(const ProbeCall& call, int16_t* dst, const Frame& src,
               const Frame& b, intptr_t args[7]) {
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
    for (int32_t misalign : kMisalignments) {
      Frame dst(IMG_PIXELS, 0);
      intptr_t args[7];
      ProbeArgs(call, dst.data(), src, b, args);
      int32_t popped = -1;
      const int32_t rc = VdCallProbe(fn, args, call.nargs, misalign, &popped);
      EXPECT_EQ(rc, call.result) << call.name;
      EXPECT_EQ(popped, ProbeWant(call.nargs))
          << call.name << " misaligned by " << misalign << ": " << kProbeWord;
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

// Frames at addresses that are only 2-byte aligned: every export gives the
// bits it gives on frames aligned to 64 bytes, and writes nothing around
// dst.
TEST(Loader, AnyEvenAddressGivesTheAlignedBits) {
  Library lib;
  ASSERT_NE(lib.get(), nullptr);
  const Frame src = Ramp(), b = Reversed(Ramp());
  constexpr int kPad = 32;  // int16_t, 64 bytes
  // Offsets in int16_t from a 64-byte boundary: 0, then 2, 6, 14, 30 bytes.
  for (int offset : {0, 1, 3, 7, 15}) {
    // Three frames, each in its own padded block.
    std::vector<int16_t> block(3 * (IMG_PIXELS + 2 * kPad) + kPad, 0x5a5a);
    int16_t* base = block.data();
    while (reinterpret_cast<uintptr_t>(base) % 64 != 0) ++base;
    int16_t* frames[3];
    for (int f = 0; f < 3; ++f)
      frames[f] = base + f * (IMG_PIXELS + 2 * kPad) + kPad + offset;
    std::copy(src.begin(), src.end(), frames[1]);
    std::copy(b.begin(), b.end(), frames[2]);
    for (const ProbeCall& call : kProbeCalls) {
      FARPROC fn = GetProcAddress(lib.get(), call.name);
      ASSERT_NE(fn, nullptr);
      Frame want(IMG_PIXELS, 0);
      intptr_t args[7];
      int32_t word;
      ProbeArgs(call, want.data(), src, b, args);
      VdCallProbe(fn, args, call.nargs, 0, &word);
      args[0] = Arg(frames[0]);
      args[1] = Arg(frames[1]);
      if (call.nargs == 7) args[2] = Arg(frames[2]);
      EXPECT_EQ(VdCallProbe(fn, args, call.nargs, 0, &word), call.result)
          << call.name << " at offset " << 2 * offset;
      EXPECT_TRUE(std::equal(want.begin(), want.end(), frames[0]))
          << call.name << " at offset " << 2 * offset << " bytes";
      EXPECT_EQ(frames[0][-1], 0x5a5a) << call.name << " wrote before dst";
      EXPECT_EQ(frames[0][IMG_PIXELS], 0x5a5a)
          << call.name << " wrote past dst";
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
  intptr_t args[7];
  ProbeArgs(*job.call, dst.data(), *job.src, *job.b, args);
  int32_t popped;
  const int32_t rc = VdCallProbe(job.fn, args, job.call->nargs, 0, &popped);
  return rc == job.call->result && popped == ProbeWant(job.call->nargs) &&
                 dst == *job.want
             ? 0
             : 1;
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
      intptr_t args[7];
      int32_t popped;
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
