// A signed-in session (SendFixture: user "u1", conversation "g") whose fake
// server also keeps favorites and notes, for the collection tests. Waits for
// the synchronisations that listings start before it goes, and forgets the
// cached indexes.
#ifndef QUORVEL_TESTS_SUPPORT_COLLECTION_FIXTURE_H_
#define QUORVEL_TESTS_SUPPORT_COLLECTION_FIXTURE_H_

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fake_collections.h"
#include "tests/support/send_fixture.h"

namespace testing_support {

class CollectionFixture : public SendFixture {
 public:
  CollectionFixture();
  ~CollectionFixture();

  fake::Collections& collections() { return collections_; }
  // The local directory of a collection, ending with "/".
  std::string Dir(const std::string& kind, const std::string& collection) const;
  // The names in a local directory, sorted.
  std::vector<std::string> Files(const std::string& kind, const std::string& collection) const;
  // Polls until the server has had n requests of action; false when they
  // did not come within the time given.
  bool AwaitRequests(const std::string& action, size_t n,
                     std::chrono::milliseconds within = std::chrono::seconds(20));
  // Waits until no favorite or note synchronisation runs.
  void AwaitSyncs();

 private:
  fake::Collections collections_;
};

}  // namespace testing_support

#endif  // QUORVEL_TESTS_SUPPORT_COLLECTION_FIXTURE_H_
