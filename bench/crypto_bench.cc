// Body encryption and key derivation against the floor that libsecp256k1
// sets: one generator multiplication (R = r·G, and every key pair's Q = D·G)
// and one multiplication of an arbitrary point (the shared secret).
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <cstdlib>
#include <map>
#include <string>

#include "common/crypto/ecc.h"
#include "common/crypto/ecies.h"
#include "common/crypto/key.h"
#include "common/crypto/random.h"
#include "common/message/encrypt.h"

namespace {

struct Floor {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  uint8_t scalar[32];
  secp256k1_pubkey point;

  Floor() {
    uint8_t seed[32];
    crypto::RandomBytes(seed, sizeof seed);
    bool ok = secp256k1_context_randomize(ctx, seed);
    do crypto::RandomBytes(scalar, sizeof scalar);
    while (!secp256k1_ec_seckey_verify(ctx, scalar));
    ok = ok && secp256k1_ec_pubkey_create(ctx, &point, scalar);
    if (!ok) std::abort();
  }
  ~Floor() { secp256k1_context_destroy(ctx); }
};

void BM_FloorGeneratorMult(benchmark::State& state) {
  Floor f;
  secp256k1_pubkey q;
  for (auto _ : state) {
    benchmark::DoNotOptimize(secp256k1_ec_pubkey_create(f.ctx, &q, f.scalar));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FloorGeneratorMult);

void BM_FloorPointMult(benchmark::State& state) {
  Floor f;
  for (auto _ : state) {
    secp256k1_pubkey s = f.point;
    benchmark::DoNotOptimize(secp256k1_ec_pubkey_tweak_mul(f.ctx, &s, f.scalar));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FloorPointMult);

// The two multiplications of one encryption.
void BM_FloorEncryptionMults(benchmark::State& state) {
  Floor f;
  secp256k1_pubkey q;
  for (auto _ : state) {
    benchmark::DoNotOptimize(secp256k1_ec_pubkey_create(f.ctx, &q, f.scalar));
    secp256k1_pubkey s = f.point;
    benchmark::DoNotOptimize(secp256k1_ec_pubkey_tweak_mul(f.ctx, &s, f.scalar));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FloorEncryptionMults);

const std::string kSeed = "kvz:bench";
const std::string kBody(200, 'b');

void BM_EncryptEcc200(benchmark::State& state) {
  const std::string pub = crypto::EccPublic(kSeed).value;
  for (auto _ : state) benchmark::DoNotOptimize(crypto::EncryptEcc(pub, kBody));
}
BENCHMARK(BM_EncryptEcc200);

void BM_DecryptEcc200(benchmark::State& state) {
  const std::string c = crypto::EncryptEcc(crypto::EccPublic(kSeed).value, kBody).value;
  for (auto _ : state) benchmark::DoNotOptimize(crypto::DecryptEcc(kSeed, c));
}
BENCHMARK(BM_DecryptEcc200);

// A key pair's first derivation (eccPrivate), and the same through
// EccPublic with its public key text and cache entry: every iteration takes
// a seed never seen before.
template <auto Derive>
void BM_First(benchmark::State& state) {
  const std::string prefix = "kvz:" + crypto::Key(16) + "-";
  uint64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Derive(prefix + std::to_string(i++)));
  crypto::internal::ResetCachesForTesting();
}
BENCHMARK(BM_First<crypto::eccPrivate>)->Name("BM_FirstDerivation");
BENCHMARK(BM_First<crypto::EccPublic>)->Name("BM_FirstEccPublic");

void BM_MessageEncrypt50(benchmark::State& state) {
  std::map<std::string, std::string> publics;
  for (int u = 0; u < 50; ++u) {
    std::string user = "user-" + std::to_string(u);
    publics[user] = crypto::EccPublic("kvz:" + user).value;
  }
  message::Message m;
  for (auto _ : state) benchmark::DoNotOptimize(message::Encrypt(publics, kBody, m));
}
BENCHMARK(BM_MessageEncrypt50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
