// A message store in a fresh directory with a logged-in user, and records
// encrypted for chosen readers, for tests of the engine's receiving side.
#ifndef QUORVEL_TESTS_SUPPORT_ENGINE_STORE_H_
#define QUORVEL_TESTS_SUPPORT_ENGINE_STORE_H_

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/message/message.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// A time that names a stored message: 19 digits, plus n nanoseconds.
inline int64_t T(int64_t n) { return 1700000000000000000 + n; }
// The stored name of T(n).
inline std::string Name(int64_t n) { return std::to_string(T(n)); }

// Sets the root directory (also the storage root), the message store under
// it and the session user for the object's life; puts the store and session
// back afterwards.
class EngineStore {
 public:
  explicit EngineStore(const std::string& user = "alice");
  ~EngineStore();
  EngineStore(const EngineStore&) = delete;
  EngineStore& operator=(const EngineStore&) = delete;

  // The root directory, ending with "/".
  const std::string& root() const { return root_; }
  // The message store's directory, ending with "/".
  std::string messages() const { return root_ + "messages/"; }

 private:
  TempDir dir_;
  std::string root_;
};

// A record whose body holds `body` (its JSON text and a line feed) encrypted
// for every reader.
message::Message Encrypted(const std::string& group, const std::string& sender,
                           const std::string& genre, int64_t time, const nlohmann::json& body,
                           const std::vector<std::string>& readers);

// A record whose body holds the given plain parts.
message::Message Plain(const std::string& group, const std::string& sender,
                       const std::string& genre, int64_t time, const message::BodyTable& body);

// Stores m under the store's rules, packed anew; aborts the test on failure.
void Store(message::Message m);

}  // namespace testing_support

#endif  // QUORVEL_TESTS_SUPPORT_ENGINE_STORE_H_
