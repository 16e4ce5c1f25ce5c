// A task whose retry pause cannot be kept (no thread for the timer) ends
// with a failure result instead of never ending.
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/message/store.h"
#include "sdk/attach/download.h"
#include "sdk/forward.h"
#include "sdk/putting.h"
#include "sdk/result.h"
#include "sdk/send_genres.h"
#include "sdk/task.h"
#include "sdk/threads.h"
#include "tests/support/engine_store.h"
#include "tests/support/fake_attach.h"
#include "tests/support/send_fixture.h"

namespace sdk {
namespace {

class RefusedPauseTest : public ::testing::Test, public testing_support::SendFixture {
 public:
  RefusedPauseTest() : SendFixture(true) { SetGroups({{"g", {"u1", "u2"}}, {"a", {"u1", "u2"}}}); }
  ~RefusedPauseTest() override { internal::SetThreadRefusalForTesting(nullptr); }

  // A file message of u2 in "g" with its attachment, to forward; its name.
  std::string Source() {
    auto m = testing_support::Encrypted("g", "u2", "file", testing_support::T(1),
                                        {{"name", "f"}, {"size", 3}, {"key", "k"}}, {"u1", "u2"});
    if (Error err = message::Write("", m)) ADD_FAILURE() << err.text();
    auto [fd, err] = message::File("g", m.ID);
    EXPECT_FALSE(err);
    EXPECT_EQ(::write(fd.get(), "abc", 3), 3);
    return testing_support::Name(1);
  }

  fake::Attachments files_{server()};
};

struct Case {
  const char* what;
  // Starts a task whose tries fail, so that it pauses; returns its task id.
  std::function<std::string(RefusedPauseTest&)> start;
  std::string result;  // the start of the expected result
  // Checks what the task left; nothing to check when empty.
  std::function<void(RefusedPauseTest&, const std::string& id)> after;
};

TEST_F(RefusedPauseTest, TaskEndsWithAFailure) {
  const std::string putFailed = R"({"code":9001,"message":"serve put err)";
  const std::vector<Case> cases = {
      {"a send: its entry is failed, and a re-send posts it",
       [](RefusedPauseTest& t) {
         t.server().SetFault("put", {.status = 503});
         return SendText("g", "", "", "t");
       },
       putFailed,
       [](RefusedPauseTest& t, const std::string& id) {
         EXPECT_EQ(isPutting(id), kPuttingFailed);
         resendOutgoing(id);
         EXPECT_TRUE(t.PostedOf(id));
         EXPECT_EQ(isPutting(id), kPuttingSending);
       }},
      {"a forward: later targets are not sent",
       [](RefusedPauseTest& t) {
         const std::string source = t.Source();
         t.server().SetFault("put", {.status = 503});
         return SendFileTo("g", "", source, "a,g");
       },
       putFailed, nullptr},
      {"a download",
       [](RefusedPauseTest& t) {
         t.files_.Put("g", "d", "bytes");
         t.files_.DamageDownloads("d", 1);
         return Download("g", "d", "5");
       },
       R"({"code":1902,"message":""})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t puts = server().Requests("put").size();
    internal::SetThreadRefusalForTesting([](std::string_view role) { return role == "pause" || role == "timer"; });
    const std::string id = c.start(*this);
    const std::string result = AwaitResult(id);
    internal::SetThreadRefusalForTesting(nullptr);
    server().ClearFaults();
    EXPECT_EQ(result.rfind(c.result, 0), 0u) << result;
    EXPECT_LE(server().Requests("put").size() - puts, 1u);  // no try after the refused pause
    if (c.after) c.after(*this, id);
  }
}

}  // namespace
}  // namespace sdk
