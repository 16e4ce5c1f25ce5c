// Body encryption of a message record: one ECIES ciphertext of the body per
// recipient, and its decryption for one user.
#ifndef QUORVEL_COMMON_MESSAGE_ENCRYPT_H_
#define QUORVEL_COMMON_MESSAGE_ENCRYPT_H_

#include <map>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/message/message.h"

namespace message {

// Replaces m's body by a new table that maps every user identifier of
// publics to the ciphertext of plaintext for that user's public key text.
// The old body parts are gone also on failure; the first encryption failure
// is returned at once, with the parts made before it in the body.
Error Encrypt(const std::map<std::string, std::string>& publics, std::string_view plaintext,
              Message& m);

// Replaces the body part of user by its plaintext, decrypted with the
// private key derived from seed; the other parts stay as they are. Fails
// with "no encrypt body %v for user %s" (the whole body, written as
// map[key:[bytes in decimal] ...]) or "decrypt body err %v".
Error Decrypt(const std::string& user, const std::string& seed, Message& m);

}  // namespace message

#endif  // QUORVEL_COMMON_MESSAGE_ENCRYPT_H_
