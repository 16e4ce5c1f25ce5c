// The fake server's "put": sum check, decoding with our codec, queues.
#include "tests/support/fake_messages.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include "common/crypto/base64.h"
#include "common/crypto/sha256.h"
#include "sdk/transport/serve.h"

namespace fake {
namespace {

// Members are built in declaration order, so server_ exists before box_ is given it. Every test
// starts with token t1 for user u1 and group g with members u2 and u3.
class FakePutTest : public ::testing::Test {
 protected:
  FakePutTest() : box_(server_) {
    server_.AddUser("t1", "u1");
    box_.SetMembers("g", {"u2", "u3"});
  }

  // Posts one url-encoded /put carrying the token, the checksum and the Base64 packet, with the
  // service header set. A failed request returns "no reply", so it shows up as a mismatch rather
  // than a crash.
  std::string Put(const std::string& token, const std::string& packet, const std::string& sum) {
    httplib::Client client(server_.url());
    sdk::Form form = {{"token", token}, {"sum", sum}, {"message", crypto::Base64Encode(packet)}};
    auto res = client.Post("/put", {{"Quorvel-Service", "true"}}, sdk::formBody(form),
                           "application/x-www-form-urlencoded");
    return res ? res->body : "no reply";
  }

  // Builds a packed message with one body entry for u2. The defaults make u1, the token's user,
  // the sender with genre "text", so a test overrides only what it checks.
  static std::string Packet(const std::string& id, const std::string& group,
                            const std::string& sender = "u1", const std::string& genre = "text") {
    message::Message m;
    m.ID = id;
    m.Group = group;
    m.Sender = sender;
    m.Genre = genre;
    m.body()["u2"] = "x";
    return message::Pack(m).value;
  }

  FakeServer server_;
  MessageBox box_;
};

TEST_F(FakePutTest, QueuesForEveryMemberAndEchoesToTheSender) {
  std::vector<std::string> delivered;
  box_.SetDelivery([&](const std::string& user, const Posted&) { delivered.push_back(user); });
  std::string packet = Packet("m1", "g");
  EXPECT_EQ(Put("t1", packet, crypto::Sha256(packet)), R"({"code":0,"message":"ok"})");
  for (const char* user : {"u1", "u2", "u3"}) {
    auto queued = box_.Queued(user);
    ASSERT_EQ(queued.size(), 1u) << user;
    EXPECT_EQ(queued[0]->record.ID, "m1");
    EXPECT_EQ(queued[0]->packet, packet);
  }
  // The group's members are delivered in their set order, and the sender's own echo comes last.
  EXPECT_EQ(delivered, (std::vector<std::string>{"u2", "u3", "u1"}));
  // Take hands back u2's queue and empties it, while the other users' queues are left unchanged.
  EXPECT_EQ(box_.Take("u2").size(), 1u);
  EXPECT_TRUE(box_.Queued("u2").empty());
  ASSERT_EQ(box_.Accepted().size(), 1u);
  EXPECT_EQ(box_.Accepted()[0].poster, "u1");
}

TEST_F(FakePutTest, RefusesBadPackets) {
  std::string packet = Packet("m1", "g");
  struct Case {
    std::string token, packet, sum, want;
  } cases[] = {
      {"nobody", packet, crypto::Sha256(packet), "token invalid"},
      {"t1", packet, crypto::Sha256(packet + "x"), "sum mismatch"},
      {"t1", "garbage", crypto::Sha256("garbage"), "message not a record"},
      // The client does not authenticate senders: the server refuses a
      // packet that names another sender than the token's user.
      {"t1", Packet("m1", "g", "u2"), crypto::Sha256(Packet("m1", "g", "u2")), "sender is not the token's user"},
      {"t1", Packet("m1", "g", ""), crypto::Sha256(Packet("m1", "g", "")), "sender is not the token's user"},
  };
  // Each reply must contain its reason and must not count as success. After all the cases, nothing
  // has been accepted or queued.
  for (const auto& c : cases) {
    std::string reply = Put(c.token, c.packet, c.sum);
    EXPECT_NE(reply.find(c.want), std::string::npos) << reply;
    EXPECT_FALSE(sdk::isSuccess(reply));
  }
  EXPECT_TRUE(box_.Accepted().empty());
  EXPECT_TRUE(box_.Queued("u2").empty());
}

// For genre "real" an empty sender passes. A sender other than the token's user is still refused,
// as in the text case.
TEST_F(FakePutTest, ACallSignalMayGoWithoutASender) {
  std::string packet = Packet("r1", "g", "", "real");
  EXPECT_EQ(Put("t1", packet, crypto::Sha256(packet)), R"({"code":0,"message":"ok"})");
  packet = Packet("r2", "g", "u2", "real");
  EXPECT_FALSE(sdk::isSuccess(Put("t1", packet, crypto::Sha256(packet))));
}

}  // namespace
}  // namespace fake
