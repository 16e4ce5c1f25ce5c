/*
 * Encodes bytes as standard base64, three bytes to four characters at a time, and decodes such
 * text back. Decoding looks each character up in a 256-entry table built at compile time from the
 * same alphabet. It refuses any text Base64Encode would not produce and reports the offset of the
 * first offending character.
 */
#include "common/crypto/base64.h"

#include <array>
#include <cstdint>

#include "common/logger/format.h"

namespace crypto {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Marks every byte outside the alphabet, '=' included, so padding is only accepted through the
// explicit check in Base64Decode.
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

Error Illegal(size_t at) {
  return Error::New(logger::Format("illegal base64 data at input byte %d", at));
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  // Four characters for each started group of three bytes: 4 input bytes reserve (4 + 2) / 3 * 4 =
  // 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(data[i]) << 16 | static_cast<uint8_t>(data[i + 1]) << 8 |
                 static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    // One or two bytes are left over. For "f" (0x66), v = 0x660000 gives indices 25 and 32, so the
    // output is "Zg" followed by two '=' signs.
    uint32_t v = static_cast<uint8_t>(data[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(data[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t q = 0; q < text.size(); q += 4) {
    // A tail shorter than four characters fails at the text's length, so "Zg" fails at byte 2.
    if (text.size() - q < 4) return {"", Illegal(text.size())};
    bool last = q + 4 == text.size();
    // Padding: "xx==" or "xxx=", only in the last quantum.
    size_t pad = 0;
    if (last && text[q + 3] == '=') pad = text[q + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (size_t j = 0; j < 4 - pad; ++j) {
      uint8_t d = kDecode[static_cast<uint8_t>(text[q + j])];
      if (d == kInvalid) return {"", Illegal(q + j)};
      v = v << 6 | d;
    }
    v <<= 6 * pad;
    // The bits below the last whole byte must be zero.
    if (pad == 1 && (v & 0xff) != 0) return {"", Illegal(q + 2)};
    if (pad == 2 && (v & 0xffff) != 0) return {"", Illegal(q + 1)};
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
  }
  return {std::move(out), Error()};
}

}  // namespace crypto
