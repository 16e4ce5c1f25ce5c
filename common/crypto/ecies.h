// ECIES on secp256k1: SHA-256 concatenation KDF, AES-128-CTR and
// HMAC-SHA-256. A ciphertext is
//   R (65 bytes, the one-time public point 04 || X || Y) || IV (16 bytes)
//   || C (as long as the plaintext) || T (32 bytes, HMAC over IV || C),
// exactly 113 bytes longer than its plaintext.
#ifndef QUORVEL_COMMON_CRYPTO_ECIES_H_
#define QUORVEL_COMMON_CRYPTO_ECIES_H_

#include <string>
#include <string_view>

#include "common/error.h"

namespace crypto {

// Encrypts plaintext for the public key text. Fails with the text's parse
// failure (see publicPoint), or "ecies: invalid message" for an empty
// plaintext.
Result<std::string> EncryptEcc(const std::string& public_text, std::string_view plaintext);

// Decrypts ciphertext with the private key derived from seed. Fails with
// "ecies: invalid public key" when R is not an uncompressed curve point and
// "ecies: invalid message" when the ciphertext is shorter than 113 bytes or
// its tag does not match.
Result<std::string> DecryptEcc(const std::string& seed, std::string_view ciphertext);

}  // namespace crypto

#endif  // QUORVEL_COMMON_CRYPTO_ECIES_H_
