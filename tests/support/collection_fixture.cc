/*
 * Sets up the fixture for the collection tests. It signs in through SendFixture with the argument
 * true and attaches fake::Collections to that fixture's server. On teardown it waits for running
 * synchronisations before it clears the cached favorite and note times. Its helpers map a kind and
 * collection to a directory under root(), list that directory, and poll the fake server until
 * requests arrive.
 */
#include "tests/support/collection_fixture.h"

#include <chrono>
#include <thread>

#include "sdk/collection/collection.h"

namespace testing_support {

CollectionFixture::CollectionFixture() : SendFixture(true), collections_(server()) {}

// The wait comes first, so the clearing happens after the synchronisations that were still
// running.
CollectionFixture::~CollectionFixture() {
  AwaitSyncs();
  sdk::favoriteTimes().Clear();
  sdk::noteTimes().Clear();
}

std::string CollectionFixture::Dir(const std::string& kind, const std::string& collection) const {
  return root() + kind + "/" + collection + "/";
}

std::vector<std::string> CollectionFixture::Files(const std::string& kind, const std::string& collection) const {
  std::vector<std::string> names;
  sdk::listDir(Dir(kind, collection), &names);
  return names;
}

// Polls every millisecond. Requests(action) counts every request of that action the server has had
// so far, including ones from before the call.
bool CollectionFixture::AwaitRequests(const std::string& action, size_t n, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (server().Requests(action).size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Gives up silently after 20 seconds. Unlike AwaitRequests it reports nothing, so a test goes on
// even if a synchronisation is still running.
void CollectionFixture::AwaitSyncs() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sdk::internal::SyncsRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace testing_support
