// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding), the
// form of public key texts.
#ifndef QUORVEL_COMMON_CRYPTO_BASE64_H_
#define QUORVEL_COMMON_CRYPTO_BASE64_H_

#include <string>
#include <string_view>

#include "common/error.h"

namespace crypto {

std::string Base64Encode(std::string_view data);

// Decodes only the canonical form: a length that is a multiple of 4, padding
// only at the end, no other characters (no line breaks) and zero bits after
// the last byte, so that every byte string has exactly one text. Fails with
// "illegal base64 data at input byte N".
Result<std::string> Base64Decode(std::string_view text);

}  // namespace crypto

#endif  // QUORVEL_COMMON_CRYPTO_BASE64_H_
