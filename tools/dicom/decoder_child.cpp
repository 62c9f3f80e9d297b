// SPDX-License-Identifier: BSD-3-Clause
#include "dicom/decoder_child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <type_traits>

#include "base/tool_error.h"
#include "files/output_file.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define VELDARIN_CHILD_UNLIMITED 1
#endif
#endif
#ifdef __SANITIZE_ADDRESS__
#define VELDARIN_CHILD_UNLIMITED 1
#endif
#ifdef VELDARIN_CHILD_UNLIMITED
#include <sanitizer/common_interface_defs.h>
#endif

namespace vtool {

namespace {

// The child's report travels through a pipe as plain fields: numbers as 8
// raw bytes, strings with their length first, then the frames.
struct Pipe {
  int fd;
  bool ok = true;
};

void Put(Pipe* p, const void* data, size_t n) {
  const char* at = static_cast<const char*>(data);
  while (p->ok && n > 0) {
    const ssize_t w = write(p->fd, at, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) p->ok = false;
    at += w > 0 ? w : 0;
    n -= w > 0 ? static_cast<size_t>(w) : n;
  }
}
void PutNumber(Pipe* p, int64_t v) { Put(p, &v, sizeof v); }
void PutReal(Pipe* p, double v) { Put(p, &v, sizeof v); }
void PutText(Pipe* p, const std::string& s) {
  PutNumber(p, static_cast<int64_t>(s.size()));
  Put(p, s.data(), s.size());
}

// A silent child for this long means a decoder that does not end.
constexpr int kChildSilenceMs = 300 * 1000;

bool Get(Pipe* p, void* data, size_t n) {
  char* at = static_cast<char*>(data);
  while (p->ok && n > 0) {
    pollfd pfd = {p->fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, kChildSilenceMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      p->ok = false;
      break;
    }
    const ssize_t r = read(p->fd, at, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      p->ok = false;
      break;
    }
    at += r;
    n -= static_cast<size_t>(r);
  }
  return p->ok;
}
int64_t GetNumber(Pipe* p) {
  int64_t v = 0;
  Get(p, &v, sizeof v);
  return v;
}
double GetReal(Pipe* p) {
  double v = 0;
  Get(p, &v, sizeof v);
  return v;
}
// A reason with a path of any length the system takes, and more.
constexpr int64_t kMaxText = int64_t{1} << 20;

std::string GetText(Pipe* p) {
  const int64_t n = GetNumber(p);
  if (n < 0 || n > kMaxText) {
    p->ok = false;
    return "";
  }
  std::string s(static_cast<size_t>(n), '\0');
  Get(p, s.data(), s.size());
  return s;
}

// Every field of DicomFileInfo but the path, in one order for both ends.
template <typename Text, typename Whole, typename Real, typename Flag>
void EachField(DicomFileInfo& i, Text text, Whole whole, Real real, Flag flag) {
  text(i.modality);
  text(i.sop_class_uid);
  text(i.sop_instance_uid);
  text(i.transfer_syntax_uid);
  text(i.transfer_syntax_name);
  text(i.photometric);
  text(i.window_center);
  text(i.window_width);
  text(i.slope_text);
  text(i.intercept_text);
  whole(i.columns);
  whole(i.rows);
  whole(i.frames);
  whole(i.bits_allocated);
  whole(i.bits_stored);
  whole(i.high_bit);
  whole(i.file_bits_stored);
  flag(i.is_signed);
  flag(i.has_rescale);
  real(i.slope);
  real(i.intercept);
  flag(i.has_padding);
  flag(i.has_padding_limit);
  whole(i.padding);
  whole(i.padding_limit);
  flag(i.has_instance_number);
  whole(i.instance_number);
  text(i.voi_function);
  text(i.pixel_intensity);
  text(i.series_instance_uid);
  text(i.series_number);
  text(i.series_description);
  text(i.patient_id);
  text(i.patient_name);
  text(i.picture_stats);
}

// What the child sends, each record after its kind.
enum Record : int64_t { kDone = 0, kFault = 1, kInfo = 2, kFrame = 3 };

// The child's bounds: its address space beyond what it inherits, and its
// processor time, for parsing a file of `file_bytes`, then raised for
// decoding once the header has given the decoded size. A file that needs
// more is refused by them, in memory that was never touched.
struct ChildBudget {
  int64_t base_address_space = 0;
  int64_t file_bytes = 0;
};

constexpr int64_t kMiB = int64_t{1} << 20;

void Limit(int resource, int64_t soft) {
  struct rlimit r;
  if (getrlimit(resource, &r) != 0) return;
  const rlim_t want = static_cast<rlim_t>(soft);
  r.rlim_cur =
      r.rlim_max == RLIM_INFINITY || want < r.rlim_max ? want : r.rlim_max;
  setrlimit(resource, &r);
}

// The address space the child holds already: the parent's, inherited.
int64_t AddressSpaceNow() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long long pages = -1;
  if (fscanf(f, "%lld", &pages) != 1) pages = -1;
  fclose(f);
  return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

void SetBudget(const ChildBudget& b, int64_t decoded_bytes) {
  // Parsing holds the file and GDCM's copy of its elements; decoding adds
  // the decoded data and a codec's working copy of it.
  const int64_t memory =
      128 * kMiB + 3 * b.file_bytes +
      (decoded_bytes > 0 ? 64 * kMiB + 3 * decoded_bytes : 0);
  const int64_t seconds =
      2 + b.file_bytes / (16 * kMiB) + decoded_bytes / (4 * kMiB);
#ifndef VELDARIN_CHILD_UNLIMITED
  // A sanitizer's shadow memory leaves no address space to limit.
  if (b.base_address_space >= 0)
    Limit(RLIMIT_AS, b.base_address_space + memory);
#endif
  Limit(RLIMIT_CPU, seconds);
}

void ReportFromChild(int fd, const ByteSource& in, bool pad,
                     DicomValues values) {
  Pipe p{fd};
  ChildBudget budget;
  budget.base_address_space = AddressSpaceNow();
  budget.file_bytes = in.size();
  SetBudget(budget, 0);
  try {
    std::string bytes = ReadWholeSource(in);
    DecodeSink sink;
    sink.before_decode = [&](int64_t decoded) { SetBudget(budget, decoded); };
    sink.info = [&](const DicomFileInfo& info) {
      DicomFileInfo i = info;
      PutNumber(&p, kInfo);
      EachField(
          i, [&](std::string& s) { PutText(&p, s); },
          [&](auto& v) { PutNumber(&p, static_cast<int64_t>(v)); },
          [&](double& v) { PutReal(&p, v); },
          [&](bool& b) { PutNumber(&p, b ? 1 : 0); });
    };
    sink.frame = [&](const Frame& f) {
      PutNumber(&p, kFrame);
      Put(&p, f.data(), kFrameBytes);
    };
    DecodeFile(in.name(), &bytes, pad, values, sink);
    PutNumber(&p, kDone);
  } catch (const std::bad_alloc&) {
    PutNumber(&p, kFault);
    PutText(&p, in.name() + ": decoding it ran out of the decoder's memory");
  } catch (const std::exception& e) {
    PutNumber(&p, kFault);
    PutText(&p, e.what());
  }
}

// A file that is not DICOM is told by its first 132 bytes: a preamble and
// "DICM". Nothing more of it is read.
void CheckPreamble(const ByteSource& in) {
  char head[132];
  size_t got = 0;
  try {
    got = in.ReadAt(0, head, sizeof head);
  } catch (const IoError& e) {
    throw FileError(in.name(), "cannot read: " + e.reason);
  }
  if (got < sizeof head || memcmp(head + 128, "DICM", 4) != 0)
    throw FileError(in.name(),
                    "not a DICOM file: no DICM after the 128-byte "
                    "preamble");
}

}  // namespace

DecodedFile DecodeIsolated(const ByteSource& in, bool pad, DicomValues values) {
  const std::string& path = in.name();
  if (in.size() > kMaxDicomFileBytes)
    throw FileError(
        path, "file of " + std::to_string(in.size()) + " bytes; at most " +
                  std::to_string(kMaxDicomFileBytes) + " are read as DICOM");

  CheckPreamble(in);

  int fds[2];
  if (pipe(fds) != 0)
    throw FileError(
        path, std::string("cannot start the decoder: ") + strerror(errno));
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    throw FileError(
        path, std::string("cannot start the decoder: ") + strerror(errno));
  }
  if (child == 0) {
    close(fds[0]);
    // A fault in GDCM ends the child quietly: no handler the parent set
    // (a sanitizer's or a fuzzer's) reports it, and what GDCM's assertions
    // print is not the tool's message. The parent's temporary files are
    // not the child's to remove, and a fault leaves no core file.
    for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
      signal(sig, SIG_DFL);
    LeaveTemporaryFilesToParent();
#ifdef VELDARIN_CHILD_UNLIMITED
    __sanitizer_set_death_callback(+[] { _exit(2); });
#endif
    Limit(RLIMIT_CORE, 0);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    ReportFromChild(fds[1], in, pad, values);
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  Pipe p{fds[0]};
  DecodedFile d;
  std::string fault;
  bool has_info = false, done = false;
  while (p.ok && !done && fault.empty()) {
    const int64_t kind = GetNumber(&p);
    if (!p.ok) break;
    if (kind == kFault) {
      fault = GetText(&p);
      if (fault.empty()) p.ok = false;
    } else if (kind == kInfo && !has_info) {
      has_info = true;
      EachField(
          d.info, [&](std::string& s) { s = GetText(&p); },
          [&](auto& v) {
            v = static_cast<std::remove_reference_t<decltype(v)>>(
                GetNumber(&p));
          },
          [&](double& v) { v = GetReal(&p); },
          [&](bool& b) { b = GetNumber(&p) != 0; });
      if (d.info.frames < 1 || d.info.frames > kMaxFrames) p.ok = false;
      if (p.ok) d.frames.reserve(static_cast<size_t>(d.info.frames));
    } else if (kind == kFrame && has_info &&
               static_cast<int64_t>(d.frames.size()) < d.info.frames) {
      d.frames.emplace_back(IMG_PIXELS);
      Get(&p, d.frames.back().data(), kFrameBytes);
    } else if (kind == kDone && has_info &&
               static_cast<int64_t>(d.frames.size()) == d.info.frames) {
      done = true;
    } else {
      p.ok = false;
    }
  }
  const bool complete = p.ok;
  if (!complete) kill(child, SIGKILL);
  close(fds[0]);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (!fault.empty()) throw ToolError(fault);
  if (!complete && WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGXCPU)
    throw FileError(path,
                    "the DICOM decoder ran past its processor time for a "
                    "file of this size");
  if (!complete)
    throw FileError(path,
                    "the DICOM decoder failed on this file (malformed "
                    "or unsupported data)");
  d.info.path = path;
  return d;
}

}  // namespace vtool
