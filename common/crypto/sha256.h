// SHA-256 sums: the lowercase hexadecimal digests used for packet and file
// sums, and the raw digest the key derivation and ECIES build on.
#ifndef QUORVEL_COMMON_CRYPTO_SHA256_H_
#define QUORVEL_COMMON_CRYPTO_SHA256_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/io/io.h"

namespace crypto {

using Digest = std::array<uint8_t, 32>;

// The 32-byte SHA-256 digest of data.
Digest Sha256Digest(std::string_view data);

// The SHA-256 of data as 64 lowercase hexadecimal characters.
std::string Sha256(std::string_view data);

// The sum of bytes that come in parts, as they come.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(std::string_view data);
  // The sum of everything given so far, as 64 lowercase hexadecimal
  // characters; the stream starts over afterwards.
  std::string Sum();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// The sum of everything stream yields up to its end. A read failure other
// than the end is returned, with no sum.
Result<std::string> Sha256Reader(io::Reader& stream);

}  // namespace crypto

#endif  // QUORVEL_COMMON_CRYPTO_SHA256_H_
