// Outside input for the crypto code: ciphertexts from the message server and
// public key texts. Decryption must fail cleanly on anything, and a public
// key text that decodes must be the one canonical text of its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/crypto/base64.h"
#include "common/crypto/ecc.h"
#include "common/crypto/ecies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  auto [plain, err] = crypto::DecryptEcc("kvz:fuzz", input);
  if (!err && plain.size() + 113 != input.size()) std::abort();

  auto [raw, derr] = crypto::Base64Decode(input);
  if (!derr && crypto::Base64Encode(raw) != input) std::abort();
  (void)crypto::publicPoint(input);
  return 0;
}
