/*
 * Encrypts a message body once per recipient public key and decrypts one recipient's part in
 * place, both through the crypto ECIES calls. RenderBody only serves Decrypt's error text.
 */
#include "common/message/encrypt.h"

#include <cstdint>

#include "common/crypto/ecies.h"
#include "common/logger/format.h"

namespace message {

namespace {

// The body as "map[a:[1 2 3] b:[]]": keys in ascending order, each part's
// bytes as decimal numbers.
std::string RenderBody(const std::optional<BodyTable>& body) {
  // A message without a body renders as "map[]". Bytes go through uint8_t, so 0xff shows as 255,
  // not -1.
  return logger::MapText(body ? *body : BodyTable(), [](const std::string&, const std::string& part) {
    std::string out = "[";
    for (size_t i = 0; i < part.size(); ++i) {
      if (i > 0) out += ' ';
      out += std::to_string(static_cast<uint8_t>(part[i]));
    }
    return out + "]";
  });
}

}  // namespace

Error Encrypt(const std::map<std::string, std::string>& publics, std::string_view plaintext,
              Message& m) {
  // emplace replaces any existing body with an empty table before the loop fills it.
  BodyTable& body = m.Body.emplace();
  for (const auto& [user, text] : publics) {
    auto [c, err] = crypto::EncryptEcc(text, plaintext);
    if (err) return err;
    body[user] = std::move(c);
  }
  return Error();
}

Error Decrypt(const std::string& user, const std::string& seed, Message& m) {
  // Only the user's own part is replaced; when it is missing, the whole body, ciphertexts
  // included, goes into the error text.
  const std::string* part = m.BodyPart(user);
  if (part == nullptr) {
    return Error::New(logger::Format("no encrypt body %v for user %s", RenderBody(m.Body), user));
  }
  auto [plaintext, err] = crypto::DecryptEcc(seed, *part);
  if (err) return Error::New(logger::Format("decrypt body err %v", err));
  (*m.Body)[user] = std::move(plaintext);
  return Error();
}

}  // namespace message
