// Attachment upload and download of 64 MiB through the in-process test
// server on loopback, each beside its floor measured in the same run: the
// same bytes posted ("upload", multipart, with the piece's sum the server
// checks) or fetched ("download") in 256 KiB pieces by plain libcurl with
// nothing else. The counter peak_MiB is how far the process's resident
// memory rose above where it stood when the transfer began (the in-process
// server included). In the runs named ".../1" (the last ones) malloc hands
// every freed block of 64 KiB or more back at once, so that the rise shows
// the live memory rather than what allocator arenas keep.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/crypto/sha256.h"
#include "common/message/store.h"
#include "sdk/attach/download.h"
#include "sdk/attach/pieces.h"
#include "sdk/attach/upload.h"
#include "tests/support/fake_attach.h"
#include "tests/support/send_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kSize = 64 << 20;
constexpr size_t kPieces = kSize / sdk::kPieceSize;

const std::string& Data() {
  static const std::string* data = [] {
    auto* d = new std::string(kSize, '\0');
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < kSize; i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(d->data() + i, &x, 8);
    }
    return d;
  }();
  return *data;
}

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

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }
size_t Keep(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// Memory runs: freed blocks go back to the system at once.
void LiveMemoryOnly(const benchmark::State& state) {
  if (state.range(0) == 0) return;
  mallopt(M_MMAP_THRESHOLD, 64 << 10);
  mallopt(M_TRIM_THRESHOLD, 64 << 10);
}

void BM_Upload(benchmark::State& state) {
  LiveMemoryOnly(state);
  Bench b;
  const std::string& data = Data();
  int n = 0;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string name = "up" + std::to_string(n++);
    std::string path = b.host.Sub(name);
    { std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size())); }
    state.ResumeTiming();
    PeakMemory memory;
    auto gate = std::make_shared<sdk::UploadGate>();
    sdk::UploadResult r = sdk::upload("g", name, path, "bench-key-0123456789", gate);
    gate->Wait();
    if (r.code != 0 || gate->Failed()) state.SkipWithError("upload failed");
    peak = std::max(peak, memory.RiseMiB());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.counters["peak_MiB"] = peak;
}

void BM_UploadFloor(benchmark::State& state) {
  Bench b;
  const std::string& data = Data();
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, "Quorvel-Service: true"));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  std::string url = b.fixture.server().url() + "/upload", reply;
  int n = 0;
  double peak = 0;
  for (auto _ : state) {
    PeakMemory memory;
    std::string name = "floor" + std::to_string(n++);
    for (size_t i = 0; i < kPieces; i++) {
      std::string_view piece(data.data() + i * sdk::kPieceSize, sdk::kPieceSize);
      std::string pieceName = sdk::pieceName(name, static_cast<int64_t>(i)), sum = crypto::Sha256(piece);
      std::unique_ptr<curl_mime, CurlDeleter> mime(curl_mime_init(h.get()));
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, "file");
      curl_mime_filename(part, name.c_str());
      curl_mime_type(part, "application/octet-stream");
      curl_mime_data(part, piece.data(), piece.size());
      for (auto [key, value] : {std::pair<const char*, const char*>{"token", "t1"}, {"group", "g"},
                                {"name", pieceName.c_str()}, {"sum", sum.c_str()}}) {
        part = curl_mime_addpart(mime.get());
        curl_mime_name(part, key);
        curl_mime_data(part, value, CURL_ZERO_TERMINATED);
      }
      reply.clear();
      curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
      curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
      curl_easy_setopt(h.get(), CURLOPT_MIMEPOST, mime.get());
      curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, Keep);
      curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &reply);
      if (curl_easy_perform(h.get()) != CURLE_OK || reply.find("\"code\":0") == std::string::npos) {
        state.SkipWithError("floor upload failed");
      }
    }
    peak = std::max(peak, memory.RiseMiB());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.counters["peak_MiB"] = peak;
}

// The server holds the attachment "dl" in pieces, as an upload leaves it.
void HoldPieces(fake::Attachments& files) {
  const std::string& data = Data();
  for (size_t i = 0; i < kPieces; i++) {
    files.Put("g", sdk::pieceName("dl", static_cast<int64_t>(i)), data.substr(i * sdk::kPieceSize, sdk::kPieceSize));
  }
}

void BM_Download(benchmark::State& state) {
  LiveMemoryOnly(state);
  Bench b;
  HoldPieces(b.files);
  std::string target = b.fixture.root() + "messages/g/dl";
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(target.c_str());
    state.ResumeTiming();
    PeakMemory memory;
    if (!sdk::download("g", "dl", std::to_string(kSize))) state.SkipWithError("download failed");
    peak = std::max(peak, memory.RiseMiB());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.counters["peak_MiB"] = peak;
}

void BM_DownloadFloor(benchmark::State& state) {
  Bench b;
  HoldPieces(b.files);
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, "Quorvel-Service: true"));
  headers.reset(curl_slist_append(headers.release(), "Content-Type: application/x-www-form-urlencoded"));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  std::string url = b.fixture.server().url() + "/download";
  double peak = 0;
  for (auto _ : state) {
    PeakMemory memory;
    for (size_t i = 0; i < kPieces; i++) {
      std::string body = "group=g&name=dl." + std::to_string(i) + "&token=t1";
      curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
      curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
      curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, Discard);
      long status = 0;
      if (curl_easy_perform(h.get()) != CURLE_OK ||
          curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
        state.SkipWithError("floor download failed");
      }
    }
    peak = std::max(peak, memory.RiseMiB());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.counters["peak_MiB"] = peak;
}

BENCHMARK(BM_UploadFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Upload)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DownloadFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Download)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Upload)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Download)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
