#include "common/crypto/openssl.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>

#include <memory>
#include <string>
#include <utility>

#include "common/logger/logger.h"

namespace crypto::internal {

namespace {

// OpenSSL's first initialisation registers its clean-up at exit unless told
// not to, and that clean-up frees its tables under the threads that still
// hash, encrypt or transfer while the process ends (the library's own, and
// the host's threads in or after a call). So the first initialisation is
// made here, as the library or program is loaded, before libcurl or anything
// else initialises it. The process's end frees everything anyway.
__attribute__((constructor(101))) void InitWithoutCleanUpAtExit() {
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace

void Check(bool ok, const char* what) {
  if (!ok) throw logger::Fault(std::string("openssl: ") + what + " failed");
}

const EVP_MD* Sha256Md() {
  static const EVP_MD* md = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    Check(m != nullptr, "fetch SHA256");
    return m;
  }();
  return md;
}

const EVP_CIPHER* Aes128Ctr() {
  static const EVP_CIPHER* cipher = [] {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    Check(c != nullptr, "fetch AES-128-CTR");
    return c;
  }();
  return cipher;
}

EVP_MAC* HmacMac() {
  static EVP_MAC* mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    Check(m != nullptr, "fetch HMAC");
    return m;
  }();
  return mac;
}

namespace {

// The calling thread's contexts, made on first use and freed as the thread
// ends. exit() ends the main thread's thread-local objects before it runs
// the exit handlers, which may call us again: so the contexts themselves are
// plain pointers that outlive the thread-local clean-up, which frees them and
// leaves them empty, and a later use makes new ones (kept until the process
// ends).
struct ThreadContexts {
  EVP_MD_CTX* digest = nullptr;
  EVP_CIPHER_CTX* cipher = nullptr;
  EVP_MAC_CTX* hmac = nullptr;
};

thread_local ThreadContexts contexts;

struct FreeContextsAtThreadEnd {
  ~FreeContextsAtThreadEnd() {
    EVP_MD_CTX_free(std::exchange(contexts.digest, nullptr));
    EVP_CIPHER_CTX_free(std::exchange(contexts.cipher, nullptr));
    EVP_MAC_CTX_free(std::exchange(contexts.hmac, nullptr));
  }
};

thread_local FreeContextsAtThreadEnd freeContexts;

// Has the thread's contexts freed as it ends (once per thread).
void FreeAtThreadEnd() { (void)&freeContexts; }

}  // namespace

EVP_MD_CTX* ThreadDigestCtx() {
  if (contexts.digest == nullptr) {
    FreeAtThreadEnd();
    contexts.digest = EVP_MD_CTX_new();
  }
  Check(contexts.digest != nullptr, "EVP_MD_CTX_new");
  return contexts.digest;
}

EVP_CIPHER_CTX* ThreadCipherCtx() {
  if (contexts.cipher == nullptr) {
    FreeAtThreadEnd();
    contexts.cipher = EVP_CIPHER_CTX_new();
  }
  Check(contexts.cipher != nullptr, "EVP_CIPHER_CTX_new");
  return contexts.cipher;
}

EVP_MAC_CTX* ThreadHmacSha256Ctx() {
  if (contexts.hmac != nullptr) return contexts.hmac;
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> c(EVP_MAC_CTX_new(HmacMac()), &EVP_MAC_CTX_free);
  Check(c != nullptr, "EVP_MAC_CTX_new");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  Check(EVP_MAC_CTX_set_params(c.get(), params) == 1, "EVP_MAC_CTX_set_params");
  FreeAtThreadEnd();
  contexts.hmac = c.release();
  return contexts.hmac;
}

}  // namespace crypto::internal
