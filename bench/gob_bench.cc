// Packets and the outgoing-message table through the gob codec.
//
//   Pack/N, Unpack/N: a text message encrypted for N recipients (fake
//   313-byte ciphertexts); DecodePutting: a table of 1000 entries.
// bench/gob_compare.sh runs these next to the same work in Go's encoding/gob.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/gob/records.h"
#include "common/message/message.h"

namespace {

// Recipients are named "user-0000" upward, and each gets 313 bytes of (i*31 + j*7) & 0xFF, so
// bodies differ by recipient and stay the same across runs: i=1, j=2 gives 45.
message::Message Packet(int recipients) {
  message::Message m;
  m.ID = "1f0c7a52-9d7e-4c11-8a55-0e6f3b1c9a21";
  m.Group = "group-123456";
  m.Sender = "user-0000";
  m.Genre = "text";
  m.Time = 1700000000123456789;
  for (int i = 0; i < recipients; i++) {
    char id[16];
    std::snprintf(id, sizeof id, "user-%04d", i);
    std::string ciphertext(313, '\0');
    for (size_t j = 0; j < ciphertext.size(); j++) ciphertext[j] = static_cast<char>((i * 31 + j * 7) & 0xFF);
    m.body()[id] = ciphertext;
  }
  return m;
}

// Entry i gets a UUID-shaped id ending in i padded to 12 digits, group "group-(i mod 50)", a
// 19-digit time counting up from the base, and 1 + i mod 3, so i=52 gives group-2 and 2.
gob::PuttingTable Putting(int entries) {
  gob::PuttingTable t;
  for (int i = 0; i < entries; i++) {
    char id[40], group[24], time[24];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    std::snprintf(group, sizeof group, "group-%d", i % 50);
    std::snprintf(time, sizeof time, "%019lld", 1700000000000000000LL + i);
    t[id] = gob::PuttingEntry{group, time, 1 + i % 3};
  }
  return t;
}

// Sums the real packet sizes so the reported bytes per second follow the encoded output.
void BM_Pack(benchmark::State& state) {
  message::Message m = Packet(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto [packet, err] = message::Pack(m);
    bytes += packet.size();
    benchmark::DoNotOptimize(packet);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Pack)->Arg(3)->Arg(50);

void BM_Unpack(benchmark::State& state) {
  // Packed once before timing, so only decoding is measured.
  std::string packet = message::Pack(Packet(static_cast<int>(state.range(0)))).value;
  for (auto _ : state) {
    auto [m, err] = message::Unpack(packet);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_Unpack)->Arg(3)->Arg(50);

void BM_DecodePutting(benchmark::State& state) {
  // Encoded once outside the loop; each iteration decodes the same 1000-entry bytes.
  std::string data = gob::EncodePutting(Putting(1000)).value;
  for (auto _ : state) {
    auto [t, err] = gob::DecodePutting(data);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DecodePutting);

}  // namespace

BENCHMARK_MAIN();
