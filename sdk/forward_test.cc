/*
 * Tests forwarding a stored file message through SendFileTo, using the send fixture's fake server
 * and outgoing box. Each test stores a source record in "g" with Source, forwards it with Forward,
 * which waits for the background task's result, and then checks the copies the box accepted, the
 * server's requests or the failure's code and message. The fixture's groups decide who can read
 * each target: "a" and "b" each share u1 with "g", while "nokeys" has only x-9. Accepted entries
 * pile up across Forward calls within one test, so a test that forwards more than once looks only
 * at the new ones.
 */
#include "sdk/forward.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/crypto/key.h"
#include "common/message/encrypt.h"
#include "common/message/store.h"
#include "common/storage/file_util.h"
#include "sdk/putting.h"
#include "sdk/result.h"
#include "tests/support/engine_store.h"
#include "tests/support/send_fixture.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using nlohmann::json;
using testing_support::Encrypted;
using testing_support::Name;
using testing_support::T;

class ForwardTest : public ::testing::Test, public testing_support::SendFixture {
 protected:
  ForwardTest() {
    SetGroups({{"g", {"u1", "u2"}}, {"a", {"u1", "u3"}}, {"b", {"u1", "u2"}}, {"nokeys", {"x-9"}}});
  }

  // Stores a file message from u2 in "g", readable by readers, with its
  // attachment; returns the record as stored.
  message::Message Source(const std::vector<std::string>& readers = {"u1", "u2"}) {
    auto m = Encrypted("g", "u2", "file", T(1), plain_, readers);
    m.Secret = "s";
    m.Meta = "source meta";
    if (Error err = message::Write("", m)) ADD_FAILURE() << err.text();
    auto [fd, err] = message::File("g", m.ID);
    EXPECT_FALSE(err);
    // These three bytes let the first test check that each copy's attachment holds the source's
    // content.
    EXPECT_EQ(::write(fd.get(), "abc", 3), 3);
    return m;
  }
  std::string Forward(const std::string& targets, const std::string& name = Name(1)) {
    // Every forward comes from "g" with "new meta", so a copy's Meta can be told apart from the
    // source's "source meta".
    return AwaitResult(SendFileTo("g", "new meta", name, targets));
  }
  // The JSON of the plaintext body, as member decrypts the record.
  static json PlainFor(message::Message record, const std::string& member) {
    // The record is taken by value, so decrypting here leaves the caller's copy encrypted for the
    // next member's check.
    Error err = message::Decrypt(member, crypto::KeyPrefix() + member, record);
    EXPECT_FALSE(err) << err.text();
    return json::parse(*record.BodyPart(member));
  }

  json plain_ = {{"fileName", "report.pdf"}, {"name", "report.pdf"}, {"size", 3}, {"key", "k"}};
};

TEST_F(ForwardTest, OneNewMessagePerTargetWithTheReference) {
  auto source = Source();
  EXPECT_EQ(Forward("a,b"), R"({"code":0})");
  auto accepted = box().Accepted();
  ASSERT_EQ(accepted.size(), 2u);
  // Each target is paired with its member other than u1, and each copy must decrypt to the same
  // plaintext for both.
  const std::vector<std::pair<std::string, std::string>> targets = {{"a", "u3"}, {"b", "u2"}};
  for (size_t i = 0; i < 2; ++i) {
    const message::Message& copy = accepted[i].record;
    SCOPED_TRACE(copy.Group);
    EXPECT_EQ(copy.Group, targets[i].first);
    EXPECT_EQ(copy.ID.size(), 36u);
    EXPECT_NE(copy.ID, source.ID);
    EXPECT_EQ(copy.Genre, "file");
    EXPECT_EQ(copy.Secret, "s");
    EXPECT_EQ(copy.Meta, "new meta");
    EXPECT_EQ(copy.Sender, "u1");
    EXPECT_EQ(*copy.BodyPart("file"), "g/" + source.ID);
    EXPECT_EQ(copy.Body->size(), 3u);  // two members and "file"
    EXPECT_EQ(PlainFor(copy, targets[i].second), plain_);
    EXPECT_EQ(PlainFor(copy, "u1"), plain_);
    // The store copied the attachment beside the local copy.
    auto [bytes, err] = storage::ReadFile(root() + "messages/" + copy.Group + "/" + copy.ID);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(bytes, "abc");
  }
  EXPECT_NE(accepted[0].record.ID, accepted[1].record.ID);
  EXPECT_EQ(server().Requests("put").size(), 2u);
  EXPECT_EQ(server().Requests().size(), 2u);  // nothing uploaded
}

TEST_F(ForwardTest, EmptyTargetsAreSkipped) {
  Source();
  struct Case {
    std::string targets;
    std::vector<std::string> groups;
  } cases[] = {{"a,", {"a"}}, {"", {}}, {",,b", {"b"}}};
  size_t seen = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(Forward(c.targets), R"({"code":0})") << c.targets;
    auto accepted = box().Accepted();
    std::vector<std::string> groups;
    for (size_t i = seen; i < accepted.size(); ++i) groups.push_back(accepted[i].record.Group);
    seen = accepted.size();
    EXPECT_EQ(groups, c.groups) << c.targets;
  }
}

// A target the store could never hold fails the forward before any copy is
// made: no "put", no outgoing entry.
TEST_F(ForwardTest, UnsafeTargetFailsTheForward) {
  Source();
  // CheckTargets refuses each of these before any copy is made; "a,../x" shows that a valid first
  // target is not sent when a later one is bad.
  for (const char* targets : {"..", "../x", "/abs", "a/b", "reads", "a,../x", "."}) {
    SCOPED_TRACE(targets);
    json result = json::parse(Forward(targets));
    EXPECT_EQ(result["code"], kStoreFailure);
    EXPECT_EQ(result["message"], "unsafe group");
  }
  EXPECT_TRUE(server().Requests("put").empty());
  EXPECT_TRUE(snapshotPutting().empty());
}

TEST_F(ForwardTest, TargetWithoutKnownKeysGetsOnlyTheReference) {
  auto source = Source();
  EXPECT_EQ(Forward("nokeys"), R"({"code":0})");
  auto accepted = box().Accepted();
  ASSERT_EQ(accepted.size(), 1u);
  // The body holds only the plain "file" part, with no encrypted part for any member, and the
  // forward still succeeds.
  EXPECT_EQ(accepted[0].record.Body, (message::BodyTable{{"file", "g/" + source.ID}}));
}

TEST_F(ForwardTest, FirstRefusedTargetStopsTheRest) {
  Source();
  // Every put fails with status 500, so the first copy's sending fails and Step ends before b is
  // prepared.
  server().SetFault("put", {.status = 500});
  std::string result = Forward("a,b");
  EXPECT_FALSE(isSuccess(result));
  EXPECT_EQ(json::parse(result)["code"], kServeFailure) << result;
  auto puts = server().Requests("put");
  // Three tries of one copy: the same "sum" on the first and last try shows that a retry resends
  // the same packet.
  ASSERT_EQ(puts.size(), 3u);  // the tries of the first copy only
  EXPECT_EQ(puts[0].form["sum"], puts[2].form["sum"]);
}

TEST_F(ForwardTest, UnreadableOrUndecryptableSource) {
  json missing = json::parse(Forward("a", Name(9)));
  EXPECT_EQ(missing["code"], kForwardReadFailure);
  // The read failure's text names the missing record.
  EXPECT_NE(missing["message"].get<std::string>().find(Name(9)), std::string::npos) << missing;

  // A name with a path part fails readSource's component check before anything is read.
  EXPECT_EQ(json::parse(Forward("a", "../x"))["code"], kForwardReadFailure);

  // A source stored by an older version under an id that is no safe file
  // name: its copies would name a file outside the conversation.
  auto unsafe = Encrypted("g", "u2", "file", T(2), plain_, {"u1", "u2"});
  // The record is packed and written as a raw file under Name(2) rather than through
  // message::Write, so the id it holds is "../../x" and ReadSource's CheckId must refuse it.
  unsafe.ID = "../../x";
  auto [packet, packErr] = message::Pack(unsafe);
  ASSERT_FALSE(packErr);
  std::filesystem::create_directories(message::Root() + "g");
  testing_support::WriteFileText(message::Root() + "g/" + Name(2), packet);
  json unsafeId = json::parse(Forward("a", Name(2)));
  EXPECT_EQ(unsafeId["code"], kForwardReadFailure) << unsafeId;
  EXPECT_EQ(unsafeId["message"], "unsafe message id") << unsafeId;

  // Only u2 can decrypt this source, so u1's decryption fails, and no copy is accepted.
  Source({"u2"});
  json notMine = json::parse(Forward("a"));
  EXPECT_EQ(notMine["code"], kDecryptFailure);
  EXPECT_EQ(notMine["message"].get<std::string>().rfind("no encrypt body map[u2:[", 0), 0u) << notMine;
  EXPECT_TRUE(box().Accepted().empty());
}

}  // namespace
}  // namespace sdk
