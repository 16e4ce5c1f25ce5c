/*
 * Turns a seed into text by hashing it over and over and mapping each digest byte onto
 * keyAlphabet; random keys and the seed prefix read from the environment build on it.
 */
#include "common/crypto/key.h"

#include <cstdint>
#include <cstdlib>

#include "common/crypto/random.h"
#include "common/crypto/sha256.h"

namespace crypto {

static_assert(keyAlphabet.size() == 62);

std::string deriveKey(std::string_view seed, size_t n) {
  std::string out;
  out.reserve(n);
  Digest h;
  std::string_view input = seed;
  while (out.size() < n) {
    h = Sha256Digest(input);
    // The next round hashes this digest, so n = 33 takes two rounds: 32 characters from the first
    // digest and one from the second; n = 0 runs no round and returns empty.
    input = std::string_view(reinterpret_cast<const char*>(h.data()), h.size());
    for (size_t i = 0; i < h.size() && out.size() < n; ++i) out += keyAlphabet[h[i] % 62];
  }
  return out;
}

std::string Key(size_t n) {
  uint8_t seed[64];
  RandomBytes(seed, sizeof seed);
  return deriveKey(std::string_view(reinterpret_cast<const char*>(seed), sizeof seed), n);
}

namespace internal {
std::string KeyPrefixFrom(const char* value) {
  if (value == nullptr || *value == '\0') return "kvz:";
  return value;
}
}  // namespace internal

const std::string& KeyPrefix() {
  // A function-local static is initialised once per process, so changes to the variable after the
  // first call are not seen.
  static const std::string prefix = internal::KeyPrefixFrom(std::getenv("QUORVEL_KEY_PREFIX"));
  return prefix;
}

}  // namespace crypto
