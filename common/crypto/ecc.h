// Deterministic key pairs on secp256k1 and public key texts, each worked out
// once per process and kept in a cache for the life of the process.
//
// A user's key pair is derived from a seed text (KeyPrefix() followed by the
// user identifier), so every client computes every member's public key by
// itself. A public key text is the standard base64 form, with padding, of
// the 65-byte uncompressed point: always 88 characters.
//
// Locks: publicKeyLock before privateKeyLock; only EccPublic holds both.
#ifndef QUORVEL_COMMON_CRYPTO_ECC_H_
#define QUORVEL_COMMON_CRYPTO_ECC_H_

#include <secp256k1.h>

#include <array>
#include <cstdint>
#include <string>

#include "common/error.h"

namespace crypto {

// A private scalar D (32 bytes, big-endian) and its public point Q = D·G.
struct KeyPair {
  std::array<uint8_t, 32> d;
  secp256k1_pubkey q;
};

// The public key text of the key pair derived from seed; also caches the
// parsed point under the text for EncryptEcc.
Result<std::string> EccPublic(const std::string& seed);

// The key pair of seed, from privateKeyCache or derived under
// privateKeyLock: t = deriveKey(seed, 64), and D is the smaller of the two
// 32-byte windows of t that start at its first and its second byte.
// Fails with "fail to generate private key".
Result<KeyPair> eccPrivate(const std::string& seed);

// The point of a public key text, from publicKeyCache or parsed. Fails with
// the base64 decoder's text or "invalid secp256k1 public key". A failure is
// not cached.
Result<secp256k1_pubkey> publicPoint(const std::string& text);

namespace internal {
// The public key text of a point.
std::string PublicKeyText(const secp256k1_pubkey& q);
// How many key pairs this process has derived (not found in the cache).
uint64_t Derivations();
// Empties both caches (benchmarks).
void ResetCachesForTesting();
}  // namespace internal

}  // namespace crypto

#endif  // QUORVEL_COMMON_CRYPTO_ECC_H_
