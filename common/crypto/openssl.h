// The OpenSSL algorithms this directory uses, fetched once per process, and
// the check that turns a failed OpenSSL call into a fault.
#ifndef QUORVEL_COMMON_CRYPTO_OPENSSL_H_
#define QUORVEL_COMMON_CRYPTO_OPENSSL_H_

#include <openssl/evp.h>

namespace crypto::internal {

const EVP_MD* Sha256Md();
const EVP_CIPHER* Aes128Ctr();
EVP_MAC* HmacMac();

// Throws logger::Fault naming what when ok is false. OpenSSL calls on valid
// arguments fail only when memory runs out or the library is broken.
void Check(bool ok, const char* what);

}  // namespace crypto::internal

#endif  // QUORVEL_COMMON_CRYPTO_OPENSSL_H_
