#include <gtest/gtest.h>

#include "sdk/newer.h"
#include "sdk/session_values.h"
#include "tests/support/receive_fixture.h"

namespace sdk {
namespace {

using testing_support::Encrypted;
using testing_support::Eventually;

// Times after the test's clock: read receipts carry the present time, and a
// receipt is only owed for messages after the user's read time.
int64_t Later(int64_t n) { return 3000000000000000000 + n; }

class InsideTest : public testing_support::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    setGroupMembers(std::make_shared<GroupTable>(
        GroupTable{{"g", {"alice", "bob"}}, {"h", {"alice", "bob"}}}));
    box_.SetMembers("h", {"alice", "bob"});
  }
  // The conversations of the read receipts the server accepted, in order.
  std::vector<std::string> Receipts() {
    std::vector<std::string> groups;
    for (const auto& posted : box_.Accepted()) {
      if (posted.record.Genre == "read") groups.push_back(posted.record.Group);
    }
    return groups;
  }
  static message::Message FromBob(int64_t n) {
    return Encrypted("g", "bob", "text", Later(n), {{"text", "x"}}, {"alice", "bob"});
  }
};

TEST_F(InsideTest, EnteringAndLeavingSendsTheReceiptsOwed) {
  testing_support::Store(FromBob(1));
  addNewer(FromBob(1));
  ASSERT_EQ(internal::newerCountsForTesting()["g"], 1);

  Inside("g");
  ASSERT_TRUE(Eventually([&] { return Receipts().size() == 1; }));
  EXPECT_EQ(Receipts(), std::vector<std::string>{"g"});
  EXPECT_EQ(internal::newerCountsForTesting().count("g"), 0u);

  Fetch();  // the receipt comes back

  // A message from bob while g is shown is not counted, and is owed a
  // receipt when the user leaves.
  mailbox_.Deliver("alice", FromBob(2));
  Fetch();
  EXPECT_EQ(internal::newerCountsForTesting().count("g"), 0u);
  Inside("h");  // h has nothing unread: no receipt for it
  ASSERT_TRUE(Eventually([&] { return Receipts().size() == 2; }));
  EXPECT_EQ(Receipts(), (std::vector<std::string>{"g", "g"}));

  // Leaving h, where nothing arrived, sends nothing.
  Inside("");
  EXPECT_EQ(Receipts().size(), 2u);
}

TEST_F(InsideTest, OwnMessageInTheShownConversationOwesNothing) {
  Inside("g");
  mailbox_.Deliver("alice", FromBob(1));
  mailbox_.Deliver("alice", Encrypted("g", "alice", "text", Later(2), {{"text", "x"}}, {"alice"}));
  Fetch();
  Inside("");
  Fetch();
  EXPECT_TRUE(Receipts().empty());
}

}  // namespace
}  // namespace sdk
