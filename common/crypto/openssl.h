// The OpenSSL algorithms this directory uses, fetched once per process; the
// per-thread contexts that one-shot operations reuse instead of allocating
// and configuring a context per call; and the check that turns a failed
// OpenSSL call into a fault.
#ifndef QUORVEL_COMMON_CRYPTO_OPENSSL_H_
#define QUORVEL_COMMON_CRYPTO_OPENSSL_H_

#include <openssl/evp.h>

namespace crypto::internal {

const EVP_MD* Sha256Md();
const EVP_CIPHER* Aes128Ctr();
EVP_MAC* HmacMac();

// The calling thread's contexts. Each operation that uses one initializes
// it and finishes with it before returning, so calls never overlap on it.
EVP_MD_CTX* ThreadDigestCtx();
EVP_CIPHER_CTX* ThreadCipherCtx();
EVP_MAC_CTX* ThreadHmacSha256Ctx();  // HMAC with SHA-256 already chosen

// Throws logger::Fault naming what when ok is false. OpenSSL calls on valid
// arguments fail only when memory runs out or the library is broken.
void Check(bool ok, const char* what);

}  // namespace crypto::internal

#endif  // QUORVEL_COMMON_CRYPTO_OPENSSL_H_
