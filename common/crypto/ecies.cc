/*
 * Encrypts to a public key text and decrypts with a seed-derived scalar. A shared X coordinate
 * feeds SessionKeys, which yields the AES and HMAC keys. Encryption writes R, IV, body and tag
 * into one string. Decryption checks the input's shape, verifies the tag and only then decrypts.
 * Secrets are wiped as soon as the next step no longer needs them.
 */
#include "common/crypto/ecies.h"

#include <openssl/crypto.h>

#include <climits>
#include <cstring>

#include "common/crypto/curve.h"
#include "common/crypto/ecc.h"
#include "common/crypto/openssl.h"
#include "common/crypto/random.h"
#include "common/crypto/sha256.h"

namespace crypto {

namespace {

constexpr size_t kIvSize = 16;
constexpr size_t kTagSize = 32;
// 65 + 16 + 32, so a 1-byte plaintext gives a 114-byte ciphertext.
constexpr size_t kOverhead = internal::kPointSize + kIvSize + kTagSize;  // 113

Error InvalidMessage() { return Error::New("ecies: invalid message"); }
Error InvalidPublicKey() { return Error::New("ecies: invalid public key"); }

std::string_view View(const uint8_t* p, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// The encryption key Ke and the MAC key Km of a shared secret z:
// K = SHA-256(00 00 00 01 || z), Ke = K[0..15], Km = SHA-256(K[16..31]).
struct SessionKeys {
  uint8_t ke[16];
  Digest km;

  explicit SessionKeys(const uint8_t z[32]) {
    uint8_t input[4 + 32] = {0, 0, 0, 1};
    std::memcpy(input + 4, z, 32);
    Digest k = Sha256Digest(View(input, sizeof input));
    std::memcpy(ke, k.data(), sizeof ke);
    // Km is a hash of the second half of K, so it is 32 bytes while Ke is 16.
    km = Sha256Digest(View(k.data() + 16, 16));
    OPENSSL_cleanse(input, sizeof input);
    OPENSSL_cleanse(k.data(), k.size());
  }
  ~SessionKeys() {
    OPENSSL_cleanse(ke, sizeof ke);
    OPENSSL_cleanse(km.data(), km.size());
  }
};

// AES-128-CTR with the initial counter block iv, incremented as one 128-bit
// big-endian integer. Encryption and decryption are the same operation.
void AesCtr(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out) {
  EVP_CIPHER_CTX* ctx = internal::ThreadCipherCtx();
  internal::Check(EVP_EncryptInit_ex2(ctx, internal::Aes128Ctr(), key, iv, nullptr) == 1,
                  "EVP_EncryptInit_ex2");
  while (len > 0) {
    // EVP_EncryptUpdate takes an int length, so long inputs go through in pieces of at most
    // INT_MAX / 2 bytes. In CTR mode each piece yields as many bytes as it takes, and the check
    // requires exactly that.
    int chunk = len > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(len);
    int written = 0;
    internal::Check(EVP_EncryptUpdate(ctx, out, &written, in, chunk) == 1 && written == chunk,
                    "EVP_EncryptUpdate");
    in += chunk;
    out += chunk;
    len -= chunk;
  }
}

// HMAC-SHA-256 of data under key.
Digest HmacSha256(const Digest& key, const uint8_t* data, size_t len) {
  EVP_MAC_CTX* ctx = internal::ThreadHmacSha256Ctx();
  Digest tag;
  size_t tag_len = 0;
  internal::Check(EVP_MAC_init(ctx, key.data(), key.size(), nullptr) == 1 &&
                      EVP_MAC_update(ctx, data, len) == 1 &&
                      EVP_MAC_final(ctx, tag.data(), &tag_len, tag.size()) == 1 && tag_len == tag.size(),
                  "HMAC-SHA-256");
  return tag;
}

}  // namespace

Result<std::string> EncryptEcc(const std::string& public_text, std::string_view plaintext) {
  // Refused before the key text is parsed, so an empty plaintext fails this way whatever the key
  // text.
  if (plaintext.empty()) return {"", InvalidMessage()};
  auto [recipient, err] = publicPoint(public_text);
  if (err) return {"", err};

  // One-time scalar r and IV from one draw of the random source; then
  // R = r·G and the shared secret, the X coordinate of r·P.
  uint8_t fresh[internal::kScalarSize + kIvSize];
  // Redraws all 48 bytes until the first 32 form a valid scalar, so r and the IV always come from
  // the same draw.
  do {
    RandomBytes(fresh, sizeof fresh);
  } while (!internal::ValidScalar(fresh));
  const uint8_t* r = fresh;
  secp256k1_pubkey one_time;
  uint8_t z[32];
  bool ok = internal::BaseMult(r, &one_time) && internal::SharedX(recipient, r, z);
  // Only the scalar half is wiped, because the IV half is still needed for the copy below.
  OPENSSL_cleanse(fresh, internal::kScalarSize);
  internal::Check(ok, "secp256k1 multiplication");
  SessionKeys keys(z);
  OPENSSL_cleanse(z, sizeof z);

  std::string out(plaintext.size() + kOverhead, '\0');
  uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
  uint8_t* iv = o + internal::kPointSize;
  uint8_t* body = iv + kIvSize;
  internal::SerializePoint(one_time, o);
  std::memcpy(iv, fresh + internal::kScalarSize, kIvSize);
  AesCtr(keys.ke, iv, reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size(), body);
  // IV and C lie side by side in out, so one pass tags both. For a 1-byte plaintext that is bytes
  // 65 to 81.
  Digest tag = HmacSha256(keys.km, iv, kIvSize + plaintext.size());
  std::memcpy(body + plaintext.size(), tag.data(), tag.size());
  return {std::move(out), Error()};
}

Result<std::string> DecryptEcc(const std::string& seed, std::string_view ciphertext) {
  auto [pair, err] = eccPrivate(seed);
  if (err) return {"", err};

  const auto* c = reinterpret_cast<const uint8_t*>(ciphertext.data());
  size_t len = ciphertext.size();
  if (len == 0) return {"", InvalidMessage()};
  // The prefix is checked before the length, so a short input with another first byte is reported
  // as an invalid public key. Prefixes 02 and 03 pass this check and are refused later by
  // ParsePoint.
  if (c[0] != 0x02 && c[0] != 0x03 && c[0] != 0x04) return {"", InvalidPublicKey()};
  // Shorter than R, IV and tag cannot be a ciphertext; reading IV and tag
  // from it would run past its end.
  if (len < kOverhead) return {"", InvalidMessage()};

  secp256k1_pubkey one_time;
  if (!internal::ParsePoint(c, internal::kPointSize, &one_time)) return {"", InvalidPublicKey()};
  uint8_t z[32];
  internal::Check(internal::SharedX(one_time, pair.d.data(), z), "secp256k1 multiplication");
  // Wipes only this call's copy of the scalar: the Result holds a pair copied out of the cache.
  OPENSSL_cleanse(pair.d.data(), pair.d.size());
  SessionKeys keys(z);
  OPENSSL_cleanse(z, sizeof z);

  const uint8_t* iv = c + internal::kPointSize;
  const uint8_t* body = iv + kIvSize;
  // At exactly 113 bytes, body_len is 0: the tag covers the IV alone and an empty plaintext comes
  // back.
  size_t body_len = len - kOverhead;
  Digest tag = HmacSha256(keys.km, iv, kIvSize + body_len);
  // The tag is compared in constant time before any decryption, so a changed byte and a wrong key
  // both give the same error.
  if (CRYPTO_memcmp(tag.data(), body + body_len, kTagSize) != 0) return {"", InvalidMessage()};

  std::string plaintext(body_len, '\0');
  AesCtr(keys.ke, iv, body, body_len, reinterpret_cast<uint8_t*>(plaintext.data()));
  return {std::move(plaintext), Error()};
}

}  // namespace crypto
