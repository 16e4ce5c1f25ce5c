#include "common/crypto/xor.h"

namespace crypto {

Error Xor(io::Reader& reader, io::Writer& writer, std::string_view key) {
  if (key.empty()) return Error::New("xor: empty key");
  char buf[1024];
  size_t k = 0;  // key position of the next byte: stream position mod key length
  for (;;) {
    auto [n, err] = reader.Read(buf, sizeof buf);
    if (n > 0) {
      for (size_t i = 0; i < n; ++i) {
        buf[i] ^= key[k];
        if (++k == key.size()) k = 0;
      }
      if (Error werr = writer.Write(std::string_view(buf, n))) return werr;
      continue;
    }
    if (err == io::kEOF) return Error();
    if (err) return err;
  }
}

}  // namespace crypto
