#include "common/crypto/openssl.h"

#include <openssl/core_names.h>

#include <memory>
#include <string>

#include "common/logger/logger.h"

namespace crypto::internal {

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

EVP_MD_CTX* ThreadDigestCtx() {
  thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                         &EVP_MD_CTX_free);
  Check(ctx != nullptr, "EVP_MD_CTX_new");
  return ctx.get();
}

EVP_CIPHER_CTX* ThreadCipherCtx() {
  thread_local std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(
      EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  Check(ctx != nullptr, "EVP_CIPHER_CTX_new");
  return ctx.get();
}

EVP_MAC_CTX* ThreadHmacSha256Ctx() {
  thread_local std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx = [] {
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> c(EVP_MAC_CTX_new(HmacMac()),
                                                                &EVP_MAC_CTX_free);
    Check(c != nullptr, "EVP_MAC_CTX_new");
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    Check(EVP_MAC_CTX_set_params(c.get(), params) == 1, "EVP_MAC_CTX_set_params");
    return c;
  }();
  return ctx.get();
}

}  // namespace crypto::internal
