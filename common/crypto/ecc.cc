#include "common/crypto/ecc.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/crypto/base64.h"
#include "common/crypto/curve.h"
#include "common/crypto/key.h"
#include "common/no_destructor.h"

namespace crypto {

namespace {

// Seed text to key pair. Held for a whole derivation, so that two threads
// never derive the same key pair at once.
std::mutex privateKeyLock;
std::unordered_map<std::string, KeyPair>& privateKeyCache() {
  static NoDestructor<std::unordered_map<std::string, KeyPair>> cache;
  return *cache;
}

// Public key text to parsed point.
std::mutex publicKeyLock;
std::unordered_map<std::string, secp256k1_pubkey>& publicKeyCache() {
  static NoDestructor<std::unordered_map<std::string, secp256k1_pubkey>> cache;
  return *cache;
}

std::atomic<uint64_t> derivations{0};

}  // namespace

Result<KeyPair> eccPrivate(const std::string& seed) {
  std::lock_guard<std::mutex> lock(privateKeyLock);
  if (auto it = privateKeyCache().find(seed); it != privateKeyCache().end()) return {it->second, Error()};

  // Every character of t is a digit or a letter (30 to 7A hexadecimal), so
  // both windows lie in [1, n): the check below never fails in practice.
  std::string t = deriveKey(seed, 64);
  const char* first = t.data();
  const char* second = t.data() + 1;
  const char* smaller = std::memcmp(first, second, 32) <= 0 ? first : second;

  KeyPair pair;
  std::memcpy(pair.d.data(), smaller, pair.d.size());
  if (!internal::BaseMult(pair.d.data(), &pair.q)) {
    return {KeyPair{}, Error::New("fail to generate private key")};
  }
  derivations.fetch_add(1, std::memory_order_relaxed);
  privateKeyCache().emplace(seed, pair);
  return {pair, Error()};
}

Result<std::string> EccPublic(const std::string& seed) {
  std::lock_guard<std::mutex> lock(publicKeyLock);
  auto [pair, err] = eccPrivate(seed);
  if (err) return {"", err};
  std::string text = internal::PublicKeyText(pair.q);
  publicKeyCache().try_emplace(text, pair.q);
  return {std::move(text), Error()};
}

Result<secp256k1_pubkey> publicPoint(const std::string& text) {
  std::lock_guard<std::mutex> lock(publicKeyLock);
  if (auto it = publicKeyCache().find(text); it != publicKeyCache().end()) return {it->second, Error()};

  auto [raw, err] = Base64Decode(text);
  if (err) return {secp256k1_pubkey{}, err};
  secp256k1_pubkey point;
  if (!internal::ParsePoint(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), &point)) {
    return {secp256k1_pubkey{}, Error::New("invalid secp256k1 public key")};
  }
  publicKeyCache().emplace(text, point);
  return {point, Error()};
}

namespace internal {

std::string PublicKeyText(const secp256k1_pubkey& q) {
  uint8_t point[kPointSize];
  SerializePoint(q, point);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(point), sizeof point));
}

uint64_t Derivations() { return derivations.load(std::memory_order_relaxed); }

void ResetCachesForTesting() {
  std::lock_guard<std::mutex> pub(publicKeyLock);
  std::lock_guard<std::mutex> priv(privateKeyLock);
  privateKeyCache().clear();
  publicKeyCache().clear();
}

}  // namespace internal

}  // namespace crypto
