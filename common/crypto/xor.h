// The XOR stream that masks attachment and note files under a key text.
#ifndef QUORVEL_COMMON_CRYPTO_XOR_H_
#define QUORVEL_COMMON_CRYPTO_XOR_H_

#include <string_view>

#include "common/error.h"
#include "common/io/io.h"

namespace crypto {

// Copies reader to writer, byte i of the stream combined by exclusive or
// with key[i mod key length]; applying it twice gives back the input. Reads
// of 0 bytes are read again; a failure that comes with bytes is dropped and
// the read repeated; the end of the stream ends the copy. Any other read
// failure, or a write failure, is returned; bytes written before it stay
// written. An empty key fails with "xor: empty key" before anything is read.
Error Xor(io::Reader& reader, io::Writer& writer, std::string_view key);

}  // namespace crypto

#endif  // QUORVEL_COMMON_CRYPTO_XOR_H_
