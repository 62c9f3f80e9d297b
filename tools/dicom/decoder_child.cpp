// SPDX-License-Identifier: BSD-3-Clause
#include "dicom/decoder_child.h"

#include <errno.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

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
// raw bytes, strings with their length first, then the frames. Small fields
// gather in a buffer on each side, so that a file costs a few calls, not
// one per field.
struct Pipe {
  explicit Pipe(int descriptor) : fd(descriptor) {}
  int fd;
  bool ok = true;
  std::string out;  // put, not yet written
  char in[64 << 10];
  size_t in_at = 0, in_end = 0;  // read, not yet taken
};

constexpr size_t kGathered = 64 << 10;

void Write(Pipe* p, const char* at, size_t n) {
  while (p->ok && n > 0) {
    const ssize_t w = write(p->fd, at, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) p->ok = false;
    at += w > 0 ? w : 0;
    n -= w > 0 ? static_cast<size_t>(w) : n;
  }
}
void Flush(Pipe* p) {
  Write(p, p->out.data(), p->out.size());
  p->out.clear();
}
void Put(Pipe* p, const void* data, size_t n) {
  p->out.append(static_cast<const char*>(data), n);
  if (p->out.size() >= kGathered) Flush(p);
}
// A frame goes straight from where it is, after what was gathered.
void PutFrame(Pipe* p, const Frame& f) {
  Flush(p);
  Write(p, reinterpret_cast<const char*>(f.data()), kFrameBytes);
}
void PutNumber(Pipe* p, int64_t v) { Put(p, &v, sizeof v); }
void PutReal(Pipe* p, double v) { Put(p, &v, sizeof v); }
void PutText(Pipe* p, const std::string& s) {
  PutNumber(p, static_cast<int64_t>(s.size()));
  Put(p, s.data(), s.size());
}

// A silent child for this long means a decoder that does not end.
constexpr int kChildSilenceMs = 300 * 1000;

// Up to n bytes straight from the descriptor, once it is readable; false
// when it is silent, closed or failed.
bool ReadSome(Pipe* p, char* at, size_t n, size_t* got) {
  for (;;) {
    pollfd pfd = {p->fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, kChildSilenceMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return p->ok = false;
    const ssize_t r = read(p->fd, at, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return p->ok = false;
    *got = static_cast<size_t>(r);
    return true;
  }
}

bool Get(Pipe* p, void* data, size_t n) {
  char* at = static_cast<char*>(data);
  while (p->ok && n > 0) {
    if (p->in_at == p->in_end) {
      size_t got = 0;
      // A frame goes straight to its place; small fields through the buffer.
      if (n >= sizeof p->in) {
        if (!ReadSome(p, at, n, &got)) break;
        at += got;
        n -= got;
        continue;
      }
      if (!ReadSome(p, p->in, sizeof p->in, &got)) break;
      p->in_at = 0;
      p->in_end = got;
    }
    const size_t take = std::min(n, p->in_end - p->in_at);
    memcpy(at, p->in + p->in_at, take);
    p->in_at += take;
    at += take;
    n -= take;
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

// The child's bounds: its address space beyond what it holds when a file
// comes, and its processor time beyond what it has used, for parsing a file
// of `file_bytes`, then raised for decoding once the header has given the
// decoded size. A file that needs more is refused by them, in memory that
// was never touched.
struct ChildBudget {
  int64_t base_address_space = 0;
  int64_t base_seconds = 0;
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

// The address space the child holds already: the parent's, inherited, and
// what earlier files left in its heap.
int64_t AddressSpaceNow() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long long pages = -1;
  if (fscanf(f, "%lld", &pages) != 1) pages = -1;
  fclose(f);
  return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

// Processor seconds used so far, rounded up: RLIMIT_CPU counts them all.
int64_t SecondsUsed() {
  struct rusage u;
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 2;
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
  Limit(RLIMIT_CPU, b.base_seconds + seconds);
}

// Decodes in and sends what it holds; false when it sent a fault.
bool ReportFromChild(int fd, const ByteSource& in, bool pad, DicomValues values,
                     bool header_only) {
  Pipe p(fd);
  ChildBudget budget;
  budget.base_address_space = AddressSpaceNow();
  budget.base_seconds = SecondsUsed();
  budget.file_bytes = in.size();
  SetBudget(budget, 0);
  try {
    std::string bytes = ReadWholeSource(in);
    DecodeSink sink;
    sink.header_only = header_only;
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
      PutFrame(&p, f);
    };
    DecodeFile(in.name(), &bytes, pad, values, sink);
    PutNumber(&p, kDone);
    Flush(&p);
    return true;
  } catch (const std::bad_alloc&) {
    p.out.clear();
    PutNumber(&p, kFault);
    PutText(&p, in.name() + ": decoding it ran out of the decoder's memory");
  } catch (const std::exception& e) {
    p.out.clear();
    PutNumber(&p, kFault);
    PutText(&p, e.what());
  }
  Flush(&p);
  return false;
}

// Only a file of a size a DICOM file may have, that starts as one (a
// preamble and "DICM" in its first 132 bytes) goes to a decoder.
void CheckInput(const ByteSource& in) {
  if (in.size() > kMaxDicomFileBytes)
    throw FileError(in.name(), "file of " + std::to_string(in.size()) +
                                   " bytes; at most " +
                                   std::to_string(kMaxDicomFileBytes) +
                                   " are read as DICOM");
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

// In a new child: a fault in GDCM ends it quietly (no handler the parent
// set, a sanitizer's or a fuzzer's, reports it, and what GDCM's assertions
// print is not the tool's message); the parent's temporary files are not
// its to remove, and a fault leaves no core file.
void BecomeDecoder() {
  for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    signal(sig, SIG_DFL);
  LeaveTemporaryFilesToParent();
#ifdef VELDARIN_CHILD_UNLIMITED
  __sanitizer_set_death_callback(+[] { _exit(2); });
#endif
  Limit(RLIMIT_CORE, 0);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 2);
    close(null);
  }
}

// One file's answer from a child into *d; false unless it came whole (a
// fault is whole, and leaves its message in *fault).
bool ReadReport(int fd, bool header_only, DecodedFile* d, std::string* fault) {
  Pipe p(fd);
  bool has_info = false;
  while (p.ok) {
    const int64_t kind = GetNumber(&p);
    if (!p.ok) break;
    if (kind == kFault) {
      *fault = GetText(&p);
      return p.ok && !fault->empty();
    } else if (kind == kInfo && !has_info) {
      has_info = true;
      EachField(
          d->info, [&](std::string& s) { s = GetText(&p); },
          [&](auto& v) {
            v = static_cast<std::remove_reference_t<decltype(v)>>(
                GetNumber(&p));
          },
          [&](double& v) { v = GetReal(&p); },
          [&](bool& b) { b = GetNumber(&p) != 0; });
      if (d->info.frames < 1 || d->info.frames > kMaxFrames) p.ok = false;
      if (p.ok && !header_only)
        d->frames.reserve(static_cast<size_t>(d->info.frames));
    } else if (kind == kFrame && has_info && !header_only &&
               static_cast<int64_t>(d->frames.size()) < d->info.frames) {
      d->frames.emplace_back(IMG_PIXELS);
      Get(&p, d->frames.back().data(), kFrameBytes);
    } else if (kind == kDone && has_info &&
               static_cast<int64_t>(d->frames.size()) ==
                   (header_only ? 0 : d->info.frames)) {
      return true;
    } else {
      p.ok = false;
    }
  }
  return false;
}

// Ends a child (already gone, or silent or garbled) and says why it failed
// on path.
std::string EndChild(pid_t child, const std::string& path) {
  kill(child, SIGKILL);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGXCPU)
    return FileError(path,
                     "the DICOM decoder ran past its processor time for a "
                     "file of this size")
        .what();
  return FileError(path,
                   "the DICOM decoder failed on this file (malformed or "
                   "unsupported data)")
      .what();
}

void Reap(pid_t child) {
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
}

// A request to a pool child: the file's descriptor travels beside it.
struct Request {
  int64_t header_only, pad, values, size, name_bytes;
};

// The message of a request, with room for one descriptor beside it.
struct RequestMessage {
  explicit RequestMessage(Request* r) : part{r, sizeof *r} {
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
  }
  RequestMessage(const RequestMessage&) = delete;
  RequestMessage& operator=(const RequestMessage&) = delete;
  iovec part;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr m = {};
};

bool SendRequest(int fd, Request r, int file_fd, const std::string& name) {
  RequestMessage message(&r);
  msghdr& m = message.m;
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &file_fd, sizeof(int));
  ssize_t sent;
  do {
    sent = sendmsg(fd, &m, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof r)) return false;
  size_t at = 0;
  while (at < name.size()) {
    const ssize_t w =
        send(fd, name.data() + at, name.size() - at, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    at += static_cast<size_t>(w);
  }
  return true;
}

// The next request in a child; false when the parent has gone.
bool ReceiveRequest(int fd, Request* r, int* file_fd, std::string* name) {
  RequestMessage message(r);
  msghdr& m = message.m;
  ssize_t got;
  do {
    got = recvmsg(fd, &m, MSG_WAITALL);
  } while (got < 0 && errno == EINTR);
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  if (got != static_cast<ssize_t>(sizeof *r) || c == nullptr ||
      c->cmsg_type != SCM_RIGHTS || r->name_bytes < 0 ||
      r->name_bytes > kMaxText)
    return false;
  memcpy(file_fd, CMSG_DATA(c), sizeof(int));
  name->assign(static_cast<size_t>(r->name_bytes), '\0');
  Pipe p(fd);
  return Get(&p, name->data(), name->size());
}

// A file a pool child reads through the descriptor the parent opened.
class DescriptorSource final : public ByteSource {
 public:
  DescriptorSource(int fd, std::string name, int64_t size)
      : fd_(fd), name_(std::move(name)), size_(size) {}
  const std::string& name() const override { return name_; }
  int64_t size() const override { return size_; }
  size_t ReadAt(int64_t offset, void* data, size_t n) const override {
    size_t got = 0;
    while (got < n) {
      const ssize_t r = pread(fd_, static_cast<char*>(data) + got, n - got,
                              static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0)
        throw IoError(name_ + ": cannot read: " + strerror(errno),
                      strerror(errno));
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }

 private:
  int fd_;
  std::string name_;
  int64_t size_;
};

// A pool child's life: one file after another until the parent closes its
// end, or a fault (whatever GDCM left behind goes with the child).
[[noreturn]] void ServeFiles(int fd) {
  for (;;) {
    Request r;
    int file_fd = -1;
    std::string name;
    if (!ReceiveRequest(fd, &r, &file_fd, &name)) _exit(0);
    const DescriptorSource in(file_fd, name, r.size);
    const bool ok =
        ReportFromChild(fd, in, r.pad != 0, static_cast<DicomValues>(r.values),
                        r.header_only != 0);
    close(file_fd);
    if (!ok) _exit(0);
  }
}

// A child on the other end of a pipe (fds[0] reads what fds[1] writes) or
// a socket (either way); 0 in the child. Throws naming path, if any.
pid_t StartChild(const std::string& path, bool socket, int fds[2]) {
  auto failed = [&](int error) {
    const std::string why =
        std::string("cannot start the decoder: ") + strerror(error);
    return path.empty() ? ToolError(why) : FileError(path, why);
  };
  const int made = socket
                       ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)
                       : pipe(fds);
  if (made != 0) throw failed(errno);
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    throw failed(error);
  }
  return child;
}

}  // namespace

DecodedFile DecodeIsolated(const ByteSource& in, bool pad, DicomValues values) {
  const std::string& path = in.name();
  CheckInput(in);

  int fds[2];
  const pid_t child = StartChild(path, false, fds);
  if (child == 0) {
    close(fds[0]);
    BecomeDecoder();
    ReportFromChild(fds[1], in, pad, values, false);
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  DecodedFile d;
  std::string fault;
  const bool complete = ReadReport(fds[0], false, &d, &fault);
  close(fds[0]);
  if (!complete) throw ToolError(EndChild(child, path));
  Reap(child);
  if (!fault.empty()) throw ToolError(fault);
  d.info.path = path;
  return d;
}

int DecoderChildren(size_t files) {
  const unsigned cores = std::thread::hardware_concurrency();
  const size_t most =
      std::min<size_t>(kMaxDecoderChildren, cores > 0 ? cores : 1);
  return static_cast<int>(std::max<size_t>(1, std::min(most, files)));
}

DecoderPool::DecoderPool(int children)
    : children_(static_cast<size_t>(children)) {
#ifdef __GLIBC__
  // Each file brings and takes buffers of half a megabyte and more, on
  // both sides: the heap keeps what is freed for the next file (the
  // children inherit this), rather than handing it back and faulting it in
  // again. Allocations past the threshold still map and unmap alone.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
  try {
    for (Child& c : children_) Spawn(&c, "");
  } catch (...) {
    EndAll();
    throw;
  }
}

DecoderPool::~DecoderPool() { EndAll(); }

void DecoderPool::EndAll() {
  for (Child& c : children_) {
    if (c.pid <= 0) continue;
    close(c.fd);
    kill(c.pid, SIGKILL);
    Reap(c.pid);
    c.pid = -1;
  }
}

void DecoderPool::Spawn(Child* c, const std::string& path) {
  c->pid = -1;
  c->file = -1;
  int fds[2];
  const pid_t pid = StartChild(path, true, fds);
  if (pid == 0) {
    close(fds[0]);
    // The other children's ends are theirs alone: each sees its end close.
    for (const Child& other : children_)
      if (&other != c && other.pid > 0) close(other.fd);
    BecomeDecoder();
    ServeFiles(fds[1]);
  }
  close(fds[1]);
  c->pid = pid;
  c->fd = fds[0];
}

void DecoderPool::Start(std::vector<std::string> paths, bool header_only,
                        bool pad, DicomValues values) {
  paths_ = std::move(paths);
  header_only_ = header_only;
  pad_ = pad;
  values_ = values;
  sent_ = given_ = 0;
  done_.clear();
}

void DecoderPool::Send(Child* c) {
  const size_t index = sent_++;
  const std::string& path = paths_[index];
  try {
    const InputFile in(path);
    CheckInput(in);
    const Request r = {header_only_ ? 1 : 0, pad_ ? 1 : 0,
                       static_cast<int64_t>(values_), in.size(),
                       static_cast<int64_t>(path.size())};
    if (!SendRequest(c->fd, r, in.descriptor(), path)) {
      done_[index].error = EndChild(c->pid, path);
      close(c->fd);
      Spawn(c, path);
      return;
    }
    c->file = static_cast<int64_t>(index);
  } catch (const ToolError& e) {
    done_[index].error = e.what();
  }
}

void DecoderPool::Collect() {
  std::vector<pollfd> ready;
  std::vector<Child*> busy;
  for (Child& c : children_)
    if (c.file >= 0) {
      ready.push_back({c.fd, POLLIN, 0});
      busy.push_back(&c);
    }
  if (busy.empty()) return;
  int n;
  do {
    n = poll(ready.data(), ready.size(), kChildSilenceMs);
  } while (n < 0 && errno == EINTR);
  for (size_t i = 0; i < busy.size(); ++i) {
    // No child spoke for the whole wait: each busy one is taken as hung.
    if (n > 0 && ready[i].revents == 0) continue;
    Child* c = busy[i];
    const size_t index = static_cast<size_t>(c->file);
    const std::string& path = paths_[index];
    Outcome& out = done_[index];
    std::string fault;
    const bool whole =
        n > 0 && ReadReport(c->fd, header_only_, &out.file, &fault);
    c->file = -1;
    if (whole && fault.empty()) {
      out.file.info.path = path;
      continue;
    }
    out.file = DecodedFile();
    out.error = whole ? fault : EndChild(c->pid, path);
    if (whole) {
      kill(c->pid, SIGKILL);
      Reap(c->pid);
    }
    close(c->fd);
    Spawn(c, path);
  }
}

DecodedFile DecoderPool::Next() {
  for (;;) {
    const auto at = done_.find(given_);
    if (at != done_.end()) {
      Outcome out = std::move(at->second);
      done_.erase(at);
      ++given_;
      if (!out.error.empty()) throw ToolError(out.error);
      return std::move(out.file);
    }
    // Files go out in order, at most a few ahead of the one awaited, so
    // that what is held does not grow with the folder.
    const size_t ahead = 2 * children_.size();
    for (Child& c : children_)
      if (c.file < 0 && sent_ < paths_.size() && sent_ < given_ + ahead)
        Send(&c);
    if (done_.count(given_) == 0) Collect();
  }
}

}  // namespace vtool
