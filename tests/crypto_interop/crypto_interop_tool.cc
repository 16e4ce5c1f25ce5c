// Command-line access to the key derivation and ECIES, so that a test written
// against another implementation can check both directions:
//   crypto_interop_tool public-of-scalar HEX     -> public key text
//   crypto_interop_tool derive SEED              -> scalar hex, public key text
//   crypto_interop_tool encrypt PUBLIC HEX       -> ciphertext hex
//   crypto_interop_tool decrypt SEED HEX         -> plaintext hex
// A failure prints its text on standard error and exits with status 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/crypto/curve.h"
#include "common/crypto/ecc.h"
#include "common/crypto/ecies.h"

namespace {

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bool FromHex(std::string_view hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi << 4 | lo);
  }
  return true;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

int Print(const std::string& text) {
  std::printf("%s\n", text.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return Fail("usage: crypto_interop_tool COMMAND ARGS");
  std::string cmd = argv[1];
  std::string bytes;
  if (cmd == "public-of-scalar" && argc == 3) {
    if (!FromHex(argv[2], &bytes) || bytes.size() != 32) return Fail("bad scalar");
    secp256k1_pubkey q;
    if (!crypto::internal::BaseMult(reinterpret_cast<const uint8_t*>(bytes.data()), &q)) {
      return Fail("scalar out of range");
    }
    return Print(crypto::internal::PublicKeyText(q));
  }
  if (cmd == "derive" && argc == 3) {
    auto [pair, err] = crypto::eccPrivate(argv[2]);
    if (err) return Fail(err.text());
    auto [text, terr] = crypto::EccPublic(argv[2]);
    if (terr) return Fail(terr.text());
    std::string_view d(reinterpret_cast<const char*>(pair.d.data()), pair.d.size());
    return Print(ToHex(d) + " " + text);
  }
  if (cmd == "encrypt" && argc == 4) {
    if (!FromHex(argv[3], &bytes)) return Fail("bad hex");
    auto [c, err] = crypto::EncryptEcc(argv[2], bytes);
    if (err) return Fail(err.text());
    return Print(ToHex(c));
  }
  if (cmd == "decrypt" && argc == 4) {
    if (!FromHex(argv[3], &bytes)) return Fail("bad hex");
    auto [p, err] = crypto::DecryptEcc(argv[2], bytes);
    if (err) return Fail(err.text());
    return Print(ToHex(p));
  }
  return Fail("unknown command " + cmd);
}
