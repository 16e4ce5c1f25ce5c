#include "common/crypto/openssl.h"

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

}  // namespace crypto::internal
