/*
 * Fills a buffer from OpenSSL's generator and turns a failed draw into a fault.
 */
#include "common/crypto/random.h"

#include <openssl/rand.h>

#include "common/crypto/openssl.h"

namespace crypto {

void RandomBytes(uint8_t* out, size_t n) {
  internal::Check(RAND_bytes(out, static_cast<int>(n)) == 1, "RAND_bytes");
}

}  // namespace crypto
