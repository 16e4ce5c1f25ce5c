/*
 * Wraps the secp256k1 calls used for key pairs and shared secrets around one lazily created
 * context, which every function here passes to the library. Points cross this boundary only as the
 * library's opaque pubkey type or as 65-byte uncompressed bytes.
 */
#include "common/crypto/curve.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "common/crypto/random.h"
#include "common/logger/logger.h"

namespace crypto::internal {

namespace {

// One context for the process, randomized once against side channels. A
// context is safe to share between threads for every call made here.
const secp256k1_context* Context() {
  // Built under thread-safe static initialization. If creation or randomization throws, the next
  // call tries again.
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (c == nullptr) throw logger::Fault("secp256k1: cannot create context");
    uint8_t seed[32];
    RandomBytes(seed, sizeof seed);
    if (!secp256k1_context_randomize(c, seed)) throw logger::Fault("secp256k1: cannot randomize context");
    OPENSSL_cleanse(seed, sizeof seed);
    return c;
  }();
  return ctx;
}

}  // namespace

bool ValidScalar(const uint8_t* d) { return secp256k1_ec_seckey_verify(Context(), d) == 1; }

bool BaseMult(const uint8_t* d, secp256k1_pubkey* q) {
  return secp256k1_ec_pubkey_create(Context(), q, d) == 1;
}

bool SharedX(const secp256k1_pubkey& p, const uint8_t* d, uint8_t x[32]) {
  // The library multiplies the point in place, so the work is done on a copy and p stays
  // unchanged.
  secp256k1_pubkey s = p;
  if (secp256k1_ec_pubkey_tweak_mul(Context(), &s, d) != 1) return false;
  uint8_t point[kPointSize];
  SerializePoint(s, point);
  // Bytes 1 to 32 of the serialization are X, after the 04 prefix.
  std::copy(point + 1, point + 33, x);
  return true;
}

void SerializePoint(const secp256k1_pubkey& p, uint8_t out[kPointSize]) {
  size_t len = kPointSize;
  secp256k1_ec_pubkey_serialize(Context(), out, &len, &p, SECP256K1_EC_UNCOMPRESSED);
}

bool ParsePoint(const uint8_t* in, size_t len, secp256k1_pubkey* p) {
  // The length check refuses compressed input. The 04 check refuses 65-byte hybrid forms before
  // the library checks that the point lies on the curve.
  if (len != kPointSize || in[0] != 0x04) return false;
  return secp256k1_ec_pubkey_parse(Context(), p, in, len) == 1;
}

}  // namespace crypto::internal
