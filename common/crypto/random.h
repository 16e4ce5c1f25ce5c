// The cryptographic random source.
#ifndef QUORVEL_COMMON_CRYPTO_RANDOM_H_
#define QUORVEL_COMMON_CRYPTO_RANDOM_H_

#include <cstddef>
#include <cstdint>

namespace crypto {

// Fills out with n bytes from OpenSSL's random generator. Throws
// logger::Fault if the generator cannot deliver (it is not seeded).
void RandomBytes(uint8_t* out, size_t n);

}  // namespace crypto

#endif  // QUORVEL_COMMON_CRYPTO_RANDOM_H_
