// A message store in a fresh temporary directory for one test.
#ifndef QUORVEL_TESTS_SUPPORT_STORE_FIXTURE_H_
#define QUORVEL_TESTS_SUPPORT_STORE_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/message/message.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// Points the message store at base/<owner>/messages/ (so that the owner's
// identifier occurs in the store's path) and resets the store's process-wide
// state when it goes. Captures the log lines meanwhile.
class StoreFixture {
 public:
  explicit StoreFixture(const std::string& owner = "owner");
  ~StoreFixture();

  // The store's message root, ending with "/".
  const std::string& root() const { return root_; }
  // The temporary directory that holds the store.
  const TempDir& base() const { return base_; }

  // Every line logged since the fixture was made.
  std::string LogText() const { return log_.Text(); }

  // The 19-character names in conversation group, ascending.
  std::vector<std::string> Names(const std::string& group) const;
  // Every entry of conversation group, ascending, but those of the store's
  // id index (names holding ",", which no message, attachment or piece has).
  std::vector<std::string> Entries(const std::string& group) const;

 private:
  LogCapture log_;
  TempDir base_;
  std::string root_;
};

// A record with the given fields; body parts as key/value pairs.
message::Message Record(const std::string& id, const std::string& group, const std::string& sender,
                        const std::string& genre, int64_t time,
                        std::vector<std::pair<std::string, std::string>> body = {});

// 10^18 + n: a time that names a stored message.
inline int64_t T(int64_t n) { return 1000000000000000000 + n; }
inline std::string Name(int64_t n) { return std::to_string(T(n)); }

}  // namespace testing_support

#endif  // QUORVEL_TESTS_SUPPORT_STORE_FIXTURE_H_
