#include "common/crypto/xor.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace crypto {

namespace {

constexpr size_t kBuffer = 1024;

// buf[i] ^= mask[i] for n bytes, eight at a time.
void XorInto(char* buf, const char* mask, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, buf + i, 8);
    std::memcpy(&b, mask + i, 8);
    a ^= b;
    std::memcpy(buf + i, &a, 8);
  }
  for (; i < n; ++i) buf[i] ^= mask[i];
}

}  // namespace

Error Xor(io::Reader& reader, io::Writer& writer, std::string_view key) {
  if (key.empty()) return Error::New("xor: empty key");
  // The key laid out from every position on for a whole buffer: the mask of
  // a buffer that starts at key position k is mask[k .. k + n).
  std::string mask(key.size() + kBuffer, '\0');
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = key[i % key.size()];
  char buf[kBuffer];
  size_t k = 0;  // key position of the next byte: stream position mod key length
  for (;;) {
    auto [n, err] = reader.Read(buf, sizeof buf);
    if (n > 0) {
      XorInto(buf, mask.data() + k, n);
      k = (k + n) % key.size();
      if (Error werr = writer.Write(std::string_view(buf, n))) return werr;
      continue;
    }
    if (err == io::kEOF) return Error();
    if (err) return err;
  }
}

}  // namespace crypto
