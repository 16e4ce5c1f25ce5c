// Attachment upload and download of 1, 16 and 64 MiB through the in-process
// test server on loopback, each beside its floor measured in the same run.
//
// A floor does the work the transfer itself calls for, with plain libcurl
// and plain system calls and nothing else, so that the ratio to it shows
// what the library adds rather than what the transfer costs:
//   upload:   the host's file read, masked with the key and written to the
//             store, the host's file removed; every piece cut into a file
//             of its own and summed; per piece "sum" (not there yet), the
//             multipart "upload" and "sum" again (confirmed); then "merge";
//   download: per piece "sum", "download" into a file beside the piece,
//             summed as the bytes arrive, compared and renamed to the
//             piece's name; then the pieces joined into a file beside the
//             target, renamed to it, and the pieces removed.
// Run with --benchmark_repetitions=3 (the default below) and read the
// medians. The counter peak_MiB is how far the process's resident memory
// rose above where it stood when the transfer began (the in-process server
// included). In the runs with a second argument of 1 malloc hands every
// freed block of 64 KiB or more back at once, so that the rise shows the
// live memory rather than what allocator arenas keep.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "common/crypto/sha256.h"
#include "common/message/store.h"
#include "sdk/attach/download.h"
#include "sdk/attach/pieces.h"
#include "sdk/attach/upload.h"
#include "tests/support/fake_attach.h"
#include "tests/support/send_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kMiB = 1 << 20;
constexpr size_t kMaxSize = 64 * kMiB;
constexpr char kKey[] = "bench-key-0123456789";

const std::string& Data() {
  static const std::string* data = [] {
    auto* d = new std::string(kMaxSize, '\0');
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < kMaxSize; i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(d->data() + i, &x, 8);
    }
    return d;
  }();
  return *data;
}

size_t SizeOf(const benchmark::State& state) { return static_cast<size_t>(state.range(0)) * kMiB; }
size_t PiecesOf(size_t size) { return (size + sdk::kPieceSize - 1) / sdk::kPieceSize; }

// The resident set's high-water mark, reset to the current size: the rise
// of the mark afterwards is the peak of what runs in between.
long ProcKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    base_ = ProcKiB("VmRSS:");
  }
  double RiseMiB() const { return static_cast<double>(ProcKiB("VmHWM:") - base_) / 1024; }

 private:
  long base_;
};

struct Bench {
  testing_support::SendFixture fixture{/*quiet=*/true};
  fake::Attachments files{fixture.server()};
  testing_support::TempDir host;
};

void WriteHostFile(const std::string& path, size_t size) {
  std::ofstream(path, std::ios::binary).write(Data().data(), static_cast<std::streamsize>(size));
}

// Memory runs: freed blocks go back to the system at once.
void LiveMemoryOnly(const benchmark::State& state) {
  if (state.range(1) == 0) return;
  mallopt(M_MMAP_THRESHOLD, 64 << 10);
  mallopt(M_TRIM_THRESHOLD, 64 << 10);
}

void Report(benchmark::State& state, double peak) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SizeOf(state)));
  state.counters["peak_MiB"] = peak;
}

// --- the floors' plain tools -------------------------------------------

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

size_t Keep(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) std::abort();
    p += w;
    n -= static_cast<size_t>(w);
  }
}

size_t ReadUpTo(int fd, char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) std::abort();
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

std::string Hex(const unsigned char* d, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += kDigits[d[i] >> 4];
    out += kDigits[d[i] & 0xf];
  }
  return out;
}

// One libcurl handle posting forms to the test server.
class Poster {
 public:
  explicit Poster(const std::string& base) : base_(base), h_(curl_easy_init()) {
    plain_.reset(curl_slist_append(curl_slist_append(nullptr, "Quorvel-Service: true"), "Expect:"));
    curl_slist* form = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    form = curl_slist_append(form, "Quorvel-Service: true");
    form_.reset(curl_slist_append(form, "Expect:"));
  }

  // Posts a form; the reply goes to write(data).
  template <typename Sink>
  bool Form(const char* action, const std::string& body, Sink* sink, curl_write_callback write) {
    std::string url = base_ + "/" + action;
    curl_easy_reset(h_.get());
    curl_easy_setopt(h_.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_.get(), CURLOPT_HTTPHEADER, form_.get());
    curl_easy_setopt(h_.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h_.get(), CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(h_.get(), CURLOPT_WRITEDATA, sink);
    return Perform();
  }

  // The server's sum of a piece, "" when it has none.
  std::string Sum(const std::string& piece) {
    std::string reply;
    if (!Form("sum", "group=g&name=" + piece + "&token=t1", &reply, Keep)) return "";
    size_t at = reply.find("\"data\":\"");
    if (at == std::string::npos) return "";
    at += 8;
    return reply.substr(at, reply.find('"', at) - at);
  }

  // One multipart piece upload; whether the reply says success.
  bool Upload(const std::string& name, const std::string& piece, std::string_view bytes, const std::string& sum) {
    std::unique_ptr<curl_mime, CurlDeleter> mime(curl_mime_init(h_.get()));
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, "file");
    curl_mime_filename(part, name.c_str());
    curl_mime_type(part, "application/octet-stream");
    curl_mime_data(part, bytes.data(), bytes.size());
    for (auto [key, value] : {std::pair<const char*, const char*>{"token", "t1"}, {"group", "g"},
                              {"name", piece.c_str()}, {"sum", sum.c_str()}}) {
      part = curl_mime_addpart(mime.get());
      curl_mime_name(part, key);
      curl_mime_data(part, value, CURL_ZERO_TERMINATED);
    }
    std::string reply, url = base_ + "/upload";
    curl_easy_reset(h_.get());
    curl_easy_setopt(h_.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_.get(), CURLOPT_HTTPHEADER, plain_.get());
    curl_easy_setopt(h_.get(), CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(h_.get(), CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(h_.get(), CURLOPT_WRITEDATA, &reply);
    return Perform() && reply.find("\"code\":0") != std::string::npos;
  }

 private:
  bool Perform() {
    long status = 0;
    return curl_easy_perform(h_.get()) == CURLE_OK &&
           curl_easy_getinfo(h_.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }

  std::string base_;
  std::unique_ptr<CURL, CurlDeleter> h_;
  std::unique_ptr<curl_slist, CurlDeleter> plain_, form_;
};

// Masks buf, which sits at offset pos of the stream, with the repeating key,
// eight bytes at a time against the key laid out long enough.
class Masker {
 public:
  explicit Masker(std::string_view key) : key_(key.size()) {
    pattern_.resize(sdk::kPieceSize + 2 * key.size() + 8);
    for (size_t i = 0; i < pattern_.size(); i++) pattern_[i] = key[i % key.size()];
  }
  void Apply(char* buf, size_t n, size_t pos) const {
    const char* k = pattern_.data() + pos % key_;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, buf + i, 8);
      std::memcpy(&b, k + i, 8);
      a ^= b;
      std::memcpy(buf + i, &a, 8);
    }
    for (; i < n; i++) buf[i] ^= k[i];
  }

 private:
  size_t key_;
  std::string pattern_;
};

// --- upload ------------------------------------------------------------------

void BM_Upload(benchmark::State& state) {
  LiveMemoryOnly(state);
  Bench b;
  const size_t size = SizeOf(state);
  int n = 0;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string name = "up" + std::to_string(n++);
    std::string path = b.host.Sub(name);
    WriteHostFile(path, size);
    state.ResumeTiming();
    PeakMemory memory;
    auto gate = std::make_shared<sdk::UploadGate>();
    sdk::UploadResult r = sdk::upload("g", name, path, kKey, gate);
    gate->Wait();
    if (r.code != 0 || gate->Failed()) state.SkipWithError("upload failed");
    peak = std::max(peak, memory.RiseMiB());
  }
  Report(state, peak);
}

void BM_UploadFloor(benchmark::State& state) {
  Bench b;
  const size_t size = SizeOf(state);
  const std::string dir = b.fixture.root() + "floor/";
  std::filesystem::create_directories(dir);
  Poster post(b.fixture.server().url());
  Masker masker(kKey);
  std::vector<char> buf(sdk::kPieceSize);
  int n = 0;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string name = "floor" + std::to_string(n++);
    std::string path = b.host.Sub(name);
    WriteHostFile(path, size);
    state.ResumeTiming();
    PeakMemory memory;
    // The masked copy into the store; the host's file goes.
    {
      int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      int out = ::open((dir + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0777);
      size_t pos = 0;
      for (size_t got; (got = ReadUpTo(in, buf.data(), buf.size())) > 0; pos += got) {
        masker.Apply(buf.data(), got, pos);
        WriteAll(out, buf.data(), got);
      }
      ::close(in);
      ::close(out);
      ::unlink(path.c_str());
    }
    // Cut into piece files, summed.
    std::vector<std::string> sums;
    {
      int in = ::open((dir + name).c_str(), O_RDONLY | O_CLOEXEC);
      for (size_t got, i = 0; (got = ReadUpTo(in, buf.data(), buf.size())) > 0; i++) {
        int out = ::open((dir + sdk::pieceName(name, static_cast<int64_t>(i))).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0777);
        WriteAll(out, buf.data(), got);
        ::close(out);
        sums.push_back(crypto::Sha256(std::string_view(buf.data(), got)));
      }
      ::close(in);
    }
    // Per piece: not there yet, uploaded from its file, confirmed.
    for (size_t i = 0; i < sums.size(); i++) {
      std::string piece = sdk::pieceName(name, static_cast<int64_t>(i));
      if (post.Sum(piece) == sums[i]) state.SkipWithError("floor piece already there");
      int in = ::open((dir + piece).c_str(), O_RDONLY | O_CLOEXEC);
      size_t got = ReadUpTo(in, buf.data(), buf.size());
      ::close(in);
      if (!post.Upload(name, piece, std::string_view(buf.data(), got), sums[i])) {
        state.SkipWithError("floor upload failed");
      }
    }
    for (size_t i = 0; i < sums.size(); i++) {
      if (post.Sum(sdk::pieceName(name, static_cast<int64_t>(i))) != sums[i]) {
        state.SkipWithError("floor piece not confirmed");
      }
    }
    std::string reply;
    if (!post.Form("merge", "group=g&name=" + name + "&token=t1", &reply, Keep)) {
      state.SkipWithError("floor merge failed");
    }
    peak = std::max(peak, memory.RiseMiB());
  }
  Report(state, peak);
}

// --- download ----------------------------------------------------------------

// The server holds the attachment "dl" in pieces, as an upload leaves it.
void HoldPieces(fake::Attachments& files, size_t size) {
  const std::string& data = Data();
  for (size_t i = 0; i * sdk::kPieceSize < size; i++) {
    files.Put("g", sdk::pieceName("dl", static_cast<int64_t>(i)),
              data.substr(i * sdk::kPieceSize, std::min<size_t>(sdk::kPieceSize, size - i * sdk::kPieceSize)));
  }
}

void BM_Download(benchmark::State& state) {
  LiveMemoryOnly(state);
  Bench b;
  const size_t size = SizeOf(state);
  HoldPieces(b.files, size);
  std::string target = b.fixture.root() + "messages/g/dl";
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(target.c_str());
    state.ResumeTiming();
    PeakMemory memory;
    if (!sdk::download("g", "dl", std::to_string(size))) state.SkipWithError("download failed");
    peak = std::max(peak, memory.RiseMiB());
  }
  Report(state, peak);
}

// A piece arriving: written to its file and summed as it comes.
struct Arrival {
  int fd;
  EVP_MD_CTX* md;
};
size_t Arrive(char* p, size_t size, size_t n, void* out) {
  auto* a = static_cast<Arrival*>(out);
  WriteAll(a->fd, p, size * n);
  EVP_DigestUpdate(a->md, p, size * n);
  return size * n;
}

void BM_DownloadFloor(benchmark::State& state) {
  Bench b;
  const size_t size = SizeOf(state);
  HoldPieces(b.files, size);
  const std::string dir = b.fixture.root() + "floor/";
  std::filesystem::create_directories(dir);
  Poster post(b.fixture.server().url());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::vector<char> buf(sdk::kPieceSize);
  double peak = 0;
  for (auto _ : state) {
    PeakMemory memory;
    size_t pieces = 0;
    for (;; pieces++) {
      std::string piece = sdk::pieceName("dl", static_cast<int64_t>(pieces));
      std::string remote = post.Sum(piece);
      if (remote.empty()) break;
      std::string partial = dir + piece + ".downloading";
      Arrival a{::open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0777), md.get()};
      EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
      bool ok = post.Form("download", "group=g&name=" + piece + "&token=t1", &a, Arrive);
      unsigned char d[32];
      EVP_DigestFinal_ex(md.get(), d, nullptr);
      ::close(a.fd);
      if (!ok || Hex(d, sizeof d) != remote) state.SkipWithError("floor download failed");
      std::rename(partial.c_str(), (dir + piece).c_str());
    }
    if (pieces != PiecesOf(size)) state.SkipWithError("floor piece count");
    std::string joining = dir + "dl.joining";
    int out = ::open(joining.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0777);
    for (size_t i = 0; i < pieces; i++) {
      int in = ::open((dir + sdk::pieceName("dl", static_cast<int64_t>(i))).c_str(), O_RDONLY | O_CLOEXEC);
      for (size_t got; (got = ReadUpTo(in, buf.data(), buf.size())) > 0;) WriteAll(out, buf.data(), got);
      ::close(in);
    }
    ::close(out);
    std::rename(joining.c_str(), (dir + "dl").c_str());
    for (size_t i = 0; i < pieces; i++) ::unlink((dir + sdk::pieceName("dl", static_cast<int64_t>(i))).c_str());
    peak = std::max(peak, memory.RiseMiB());
    state.PauseTiming();
    ::unlink((dir + "dl").c_str());
    state.ResumeTiming();
  }
  Report(state, peak);
}

// Size in MiB, memory run; iterations so that each repetition moves 64 MiB.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->DisplayAggregatesOnly(true);
}
void Speed(benchmark::internal::Benchmark* b, bool floor) {
  for (int64_t mib : {1, 16, 64}) {
    if (floor) {
      b->Args({mib});
    } else {
      b->Args({mib, 0});
    }
  }
  Sizes(b);
}

BENCHMARK(BM_UploadFloor)->Apply([](auto* b) { Speed(b, true); });
BENCHMARK(BM_Upload)->Apply([](auto* b) { Speed(b, false); });
BENCHMARK(BM_DownloadFloor)->Apply([](auto* b) { Speed(b, true); });
BENCHMARK(BM_Download)->Apply([](auto* b) { Speed(b, false); });
BENCHMARK(BM_Upload)->Args({64, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Download)->Args({64, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
