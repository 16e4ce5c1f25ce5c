// secp256k1 point arithmetic through libsecp256k1: the multiplications that
// make public keys and ECIES shared secrets, and the 65-byte uncompressed
// point form (04 || X || Y) that public key texts and ciphertexts carry.
#ifndef QUORVEL_COMMON_CRYPTO_CURVE_H_
#define QUORVEL_COMMON_CRYPTO_CURVE_H_

#include <secp256k1.h>

#include <cstddef>
#include <cstdint>

namespace crypto::internal {

inline constexpr size_t kScalarSize = 32;
inline constexpr size_t kPointSize = 65;

// True when the 32 big-endian bytes at d are a scalar in [1, n).
bool ValidScalar(const uint8_t* d);

// q = d·G. False when d is not a valid scalar.
bool BaseMult(const uint8_t* d, secp256k1_pubkey* q);

// The X coordinate of d·p, 32 big-endian bytes: the raw shared secret (not
// hashed). False when d is not a valid scalar.
bool SharedX(const secp256k1_pubkey& p, const uint8_t* d, uint8_t x[32]);

// Writes p as 04 || X || Y.
void SerializePoint(const secp256k1_pubkey& p, uint8_t out[kPointSize]);

// Parses exactly the uncompressed form: 65 bytes, first byte 04, a point of
// the curve. The compressed and hybrid forms are refused.
bool ParsePoint(const uint8_t* in, size_t len, secp256k1_pubkey* p);

}  // namespace crypto::internal

#endif  // QUORVEL_COMMON_CRYPTO_CURVE_H_
