#include "dicom/decoder_child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <type_traits>

#include "base/tool_error.h"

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
std::string GetText(Pipe* p) {
  const int64_t n = GetNumber(p);
  if (n < 0 || n > 4096) {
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
}

void ReportFromChild(int fd, const ByteSource& in, bool pad,
                     DicomValues values) {
  Pipe p{fd};
  try {
    DecodedFile d = DecodeFile(in.name(), ReadWholeSource(in), pad, values);
    PutNumber(&p, 0);
    EachField(
        d.info, [&](std::string& s) { PutText(&p, s); },
        [&](auto& v) { PutNumber(&p, static_cast<int64_t>(v)); },
        [&](double& v) { PutReal(&p, v); },
        [&](bool& b) { PutNumber(&p, b ? 1 : 0); });
    PutNumber(&p, static_cast<int64_t>(d.frames.size()));
    for (const Frame& f : d.frames) Put(&p, f.data(), kFrameBytes);
  } catch (const std::exception& e) {
    PutNumber(&p, 1);
    PutText(&p, e.what());
  }
}

}  // namespace

DecodedFile DecodeIsolated(const ByteSource& in, bool pad, DicomValues values) {
  const std::string& path = in.name();
  if (in.size() > kMaxDicomFileBytes)
    throw FileError(
        path, "file of " + std::to_string(in.size()) + " bytes; at most " +
                  std::to_string(kMaxDicomFileBytes) + " are read as DICOM");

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
    // print is not the tool's message.
    for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
      signal(sig, SIG_DFL);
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
  const int64_t status = GetNumber(&p);
  if (p.ok && status == 1) {
    fault = GetText(&p);
  } else if (p.ok && status == 0) {
    EachField(
        d.info, [&](std::string& s) { s = GetText(&p); },
        [&](auto& v) {
          v = static_cast<std::remove_reference_t<decltype(v)>>(GetNumber(&p));
        },
        [&](double& v) { v = GetReal(&p); },
        [&](bool& b) { b = GetNumber(&p) != 0; });
    const int64_t n = GetNumber(&p);
    if (n < 1 || n > kMaxFrames) p.ok = false;
    for (int64_t i = 0; p.ok && i < n; ++i) {
      d.frames.emplace_back(IMG_PIXELS);
      Get(&p, d.frames.back().data(), kFrameBytes);
    }
  }
  const bool complete = p.ok;
  if (!complete) kill(child, SIGKILL);
  close(fds[0]);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (!complete)
    throw FileError(path,
                    "the DICOM decoder failed on this file (malformed "
                    "or unsupported data)");
  if (!fault.empty()) throw ToolError(fault);
  d.info.path = path;
  return d;
}

}  // namespace vtool
