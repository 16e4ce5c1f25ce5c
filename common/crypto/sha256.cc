/*
 * Computes SHA-256 through OpenSSL. One-shot digests reuse the calling thread's context. A
 * Sha256Stream owns a context of its own, so it can span calls and interleave with one-shot sums
 * on the same thread. Hex text is built from the raw 32-byte digest.
 */
#include "common/crypto/sha256.h"

#include <memory>
#include <vector>

#include "common/crypto/openssl.h"

namespace crypto {

namespace {

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

MdCtx NewSha256() {
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  internal::Check(ctx != nullptr, "EVP_MD_CTX_new");
  internal::Check(EVP_DigestInit_ex(ctx.get(), internal::Sha256Md(), nullptr) == 1,
                  "EVP_DigestInit_ex");
  return ctx;
}

std::string Hex(const Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * d.size(), '\0');
  for (size_t i = 0; i < d.size(); ++i) {
    // The high nibble comes first, so byte 0xa7 becomes "a7".
    out[2 * i] = kDigits[d[i] >> 4];
    out[2 * i + 1] = kDigits[d[i] & 0xf];
  }
  return out;
}

}  // namespace

Digest Sha256Digest(std::string_view data) {
  EVP_MD_CTX* ctx = internal::ThreadDigestCtx();
  Digest d;
  // Init_ex2 resets the shared context on each call, so the thread's previous digest leaves
  // nothing in it.
  internal::Check(EVP_DigestInit_ex2(ctx, internal::Sha256Md(), nullptr) == 1 &&
                      EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 &&
                      EVP_DigestFinal_ex(ctx, d.data(), nullptr) == 1,
                  "SHA-256");
  return d;
}

std::string Sha256(std::string_view data) { return Hex(Sha256Digest(data)); }

struct Sha256Stream::Context {
  MdCtx md = NewSha256();
};

Sha256Stream::Sha256Stream() : ctx_(std::make_unique<Context>()) {}
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(std::string_view data) {
  internal::Check(EVP_DigestUpdate(ctx_->md.get(), data.data(), data.size()) == 1, "EVP_DigestUpdate");
}

std::string Sha256Stream::Sum() {
  Digest d;
  // Reinitialising after the final step is what lets a second Sum with no Update return the empty
  // text's sum.
  internal::Check(EVP_DigestFinal_ex(ctx_->md.get(), d.data(), nullptr) == 1 &&
                      EVP_DigestInit_ex(ctx_->md.get(), internal::Sha256Md(), nullptr) == 1,
                  "EVP_DigestFinal_ex");
  return Hex(d);
}

Result<std::string> Sha256Reader(io::Reader& stream) {
  Sha256Stream sum;
  std::vector<char> buf(32 * 1024);
  for (;;) {
    auto [n, err] = stream.Read(buf.data(), buf.size());
    // Bytes are summed before the error is looked at, so bytes that arrive with the end still
    // count.
    if (n > 0) sum.Update(std::string_view(buf.data(), n));
    if (err == io::kEOF) break;
    if (err) return {"", err};
  }
  return {sum.Sum(), Error()};
}

}  // namespace crypto
