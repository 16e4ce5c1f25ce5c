// A signed-in session of user "u1" (token "t1") against a fake server with
// "put", over a store in a fresh directory, for tests and benchmarks of
// sending. Conversation "g" has the members "u1" and "u2". Retry pauses are
// recorded instead of slept.
#ifndef QUORVEL_TESTS_SUPPORT_SEND_FIXTURE_H_
#define QUORVEL_TESTS_SUPPORT_SEND_FIXTURE_H_

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>


#include "tests/support/fake_messages.h"
#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

class SendFixture {
 public:
  // quiet sends the log to a file under the store instead of the console.
  explicit SendFixture(bool quiet = false);
  ~SendFixture();
  SendFixture(const SendFixture&) = delete;
  SendFixture& operator=(const SendFixture&) = delete;

  // The session's root directory, ending with "/".
  const std::string& root() const { return root_; }
  fake::FakeServer& server() { return server_; }
  fake::MessageBox& box() { return box_; }

  // Makes groups the known conversations; every member whose id does not
  // start with "x-" gets a known public key.
  void SetGroups(const std::map<std::string, std::vector<std::string>>& groups);
  // Empties the outgoing table in memory and loads it from its file, as a
  // login after a restart does.
  void Restart();

  // Polls for the task's result; "" after 20 seconds.
  std::string AwaitResult(const std::string& id);
  // The packet the server accepted for message id.
  std::optional<fake::Posted> PostedOf(const std::string& id) const;
  // The record the server accepted for message id; an empty one when none.
  message::Message RecordOf(const std::string& id) const;
  // The path of the local copy of a message of group with the given time.
  std::string LocalCopy(const std::string& group, int64_t time) const;

  // The retry pauses asked for so far.
  std::vector<std::chrono::nanoseconds> Pauses();
  // Runs action at every pause.
  void OnPause(std::function<void()> action);

 private:
  TempDir base_;
  std::string root_;
  fake::FakeServer server_;
  fake::MessageBox box_;
  std::mutex mu_;
  std::vector<std::chrono::nanoseconds> pauses_;
  std::function<void()> onPause_;
};

}  // namespace testing_support

#endif  // QUORVEL_TESTS_SUPPORT_SEND_FIXTURE_H_
