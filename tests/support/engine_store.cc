/*
 * Gives each test a fresh message store and session, and builds records for it. The constructor
 * resets the store, switches on owner rules and points root, storage and messages into a temporary
 * directory; the destructor resets and blanks them again. Encrypted looks up each reader's public
 * key and encrypts the body's JSON text for all of them. Plain puts its parts in as they are, and
 * Store writes a record through the store. These helpers return no errors, so any failure prints a
 * message and aborts the process.
 */
#include "tests/support/engine_store.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "common/crypto/ecc.h"
#include "common/crypto/key.h"
#include "common/message/encrypt.h"
#include "common/message/store.h"
#include "common/storage/storage.h"
#include "sdk/session_values.h"
#include "tests/support/record_header.h"

namespace testing_support {

namespace {

[[noreturn]] void Abort(const std::string& what, const Error& err) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), err.text().c_str());
  std::abort();
}

}  // namespace

// The reset comes before the paths are set, so nothing left by an earlier store carries over. The
// secret is KeyPrefix() plus the user name, which is the same derivation Encrypted uses for each
// reader's key.
EngineStore::EngineStore(const std::string& user) : root_(dir_.path() + "/") {
  message::internal::ResetForTesting();
  message::EnableOwnerRules();
  sdk::setRootDir(root_);
  storage::Path(root_);
  message::Path(root_ + "messages");
  sdk::setCurrentUser(user);
  sdk::setUserSecret(crypto::KeyPrefix() + user);
}

EngineStore::~EngineStore() {
  message::internal::ResetForTesting();
  storage::internal::ResetForTesting();
  sdk::setRootDir("");
  sdk::setCurrentUser("");
  sdk::setUserSecret("");
}

// The readers are collected into a map, so a reader named twice is encrypted for only once.
message::Message Encrypted(const std::string& group, const std::string& sender,
                           const std::string& genre, int64_t time, const nlohmann::json& body,
                           const std::vector<std::string>& readers) {
  std::map<std::string, std::string> publics;
  for (const auto& reader : readers) {
    auto [key, err] = crypto::EccPublic(crypto::KeyPrefix() + reader);
    if (err) Abort("public key of " + reader, err);
    publics[reader] = key;
  }
  // The ID joins group, genre and time. For example, group "g", genre "text" and T(1) give
  // "g-text-1700000000000000001", so two records with the same three values get the same ID.
  message::Message m = Header(group + "-" + genre + "-" + std::to_string(time), group, sender, genre, time);
  // The body goes in as its compact JSON text followed by a line feed, which is the form the
  // header promises.
  if (Error err = message::Encrypt(publics, body.dump() + "\n", m)) Abort("encrypt", err);
  return m;
}

message::Message Plain(const std::string& group, const std::string& sender,
                       const std::string& genre, int64_t time, const message::BodyTable& body) {
  message::Message m = Header(group + "-" + genre + "-" + std::to_string(time), group, sender, genre, time);
  m.Body = body;
  return m;
}

void Store(message::Message m) {
  // The empty first argument is passed through to message::Write as it stands.
  if (Error err = message::Write("", m)) Abort("store " + m.ID, err);
}

}  // namespace testing_support
