// Derived texts: the seed-to-text derivation under the key pairs, and the
// random key texts of attachments and notes.
#ifndef QUORVEL_COMMON_CRYPTO_KEY_H_
#define QUORVEL_COMMON_CRYPTO_KEY_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace crypto {

// Entry k is the character for the value k. Every client of a deployment
// must use this exact order: the key pairs derived from seed texts, and so
// every member's public key, depend on it. Changing it makes all existing
// messages unreadable.
inline constexpr std::string_view keyAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The text of n characters derived from seed: h = seed; while short,
// h = SHA-256(h) and each byte b of h adds keyAlphabet[b mod 62].
std::string deriveKey(std::string_view seed, size_t n);

// A text of n characters derived from 64 fresh random bytes.
std::string Key(size_t n);

// The key-derivation prefix that starts every user's seed text (the prefix
// followed by the user identifier). Read once, on first use, from the
// environment variable QUORVEL_KEY_PREFIX; unset or empty means "kvz:".
// Every client of a deployment must use the same prefix.
const std::string& KeyPrefix();

namespace internal {
// The prefix for a value of QUORVEL_KEY_PREFIX (nullptr when unset).
std::string KeyPrefixFrom(const char* value);
}  // namespace internal

}  // namespace crypto

#endif  // QUORVEL_COMMON_CRYPTO_KEY_H_
