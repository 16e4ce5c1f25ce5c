/*
 * Checks the message views as alice sees them: the nine view keys, the body each genre gets,
 * attachment paths and thumbnails, the plain genres, quotes and their failures, paths that must
 * not leave the store, and the "filled" cache. Records are built encrypted for chosen recipients,
 * so a record without an alice part shows the decryption error. Some records are also stored so
 * that quotes and thumbnails find them on disk.
 */
#include "sdk/view.h"

#include <gtest/gtest.h>

#include "common/crypto/ecc.h"
#include "common/crypto/key.h"
#include "common/gob/records.h"
#include "common/message/encrypt.h"
#include "sdk/transport/json.h"
#include "tests/support/engine_store.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using nlohmann::json;
using testing_support::Encrypted;
using testing_support::Name;
using testing_support::Plain;
using testing_support::Store;
using testing_support::T;
using testing_support::WriteFileText;

class ViewTest : public ::testing::Test {
 protected:
  // Made for alice, the user whose part each view decrypts in these tests.
  testing_support::EngineStore store_{"alice"};

  // The view body of a record sent by bob to alice in conversation g.
  json BodyOf(const std::string& genre, const json& body, const std::string& dir = "") {
    // Encrypted for alice and bob, so alice's part is present.
    auto m = Encrypted("g", "bob", genre, T(1), body, {"alice", "bob"});
    return pack(m, dir)["body"];
  }
  std::string Path(const std::string& id) { return store_.messages() + "g/" + id; }
};

// Time shows as the decimal text Name gives, and putting is 0 for a record with no outgoing state.
TEST_F(ViewTest, ViewHasTheNineKeys) {
  auto m = Encrypted("g", "bob", "text", T(7), {{"text", "hi"}}, {"alice"});
  m.Secret = "s";
  m.Meta = "m";
  json view = pack(m, "");
  EXPECT_EQ(view, json({{"id", m.ID},
                        {"group", "g"},
                        {"sender", "bob"},
                        {"genre", "text"},
                        {"secret", "s"},
                        {"meta", "m"},
                        {"body", {{"text", "hi"}}},
                        {"time", Name(7)},
                        {"putting", 0}}));
}

TEST_F(ViewTest, BodyByGenre) {
  // The ids of records made with T(1) in g, which the expected paths need.
  auto idOf = [&](const std::string& genre) { return "g-" + genre + "-" + std::to_string(T(1)); };
  struct Case {
    std::string genre;
    json body;
    json want;
  } cases[] = {
      {"text", {{"text", "hi"}, {"extra", 1}}, {{"text", "hi"}}},
      {"text", {{"other", "x"}}, {{"text", nullptr}}},
      {"file", {{"name", "a.pdf"}}, {{"file", {{"name", "a.pdf"}, {"path", Path(idOf("file"))}}}}},
      {"audio", {{"duration", "3"}}, {{"audio", {{"duration", "3"}, {"path", Path(idOf("audio"))}}}}},
      {"note", {{"subject", "n"}}, {{"note", {{"subject", "n"}, {"path", Path(idOf("note"))}}}}},
      {"image",
       {{"width", 10}},
       {{"image",
         {{"width", 10}, {"path", Path(idOf("image"))}, {"thumbnail", Path(idOf("image"))}}}}},
      {"video",
       {{"width", 10}},
       {{"video",
         {{"width", 10},
          {"path", Path(idOf("video"))},
          {"thumbnail", Path(idOf("video")) + ".thumbnail"}}}}},
      {"card", {{"nick", "b"}}, {{"card", {{"nick", "b"}}}}},
      {"notice", {{"type", "x"}}, {{"notice", {{"type", "x"}}}}},
      {"quote", {{"text", "q"}}, {{"quote", {{"text", "q"}}}}},
  };
  // Text keeps only "text", null when absent. Attachments gain paths, an image without a thumbnail
  // file uses its own path, and a quote without a time is left unexpanded.
  for (const auto& c : cases) {
    EXPECT_EQ(BodyOf(c.genre, c.body), c.want) << c.genre << " " << c.body.dump();
  }
}

TEST_F(ViewTest, AttachmentsOfACollectionLiveInItsDirectory) {
  json body = BodyOf("file", {{"name", "a"}}, "/c/0/");
  EXPECT_EQ(body["file"]["path"], "/c/0/g-file-" + std::to_string(T(1)));
}

TEST_F(ViewTest, ImageThumbnailOnlyWhenPresentAndNotEmpty) {
  const std::string id = "g-image-" + std::to_string(T(1));
  // Storing a record creates g's directory, so the thumbnail file can be written there.
  Store(Plain("g", "x", "hide", T(0), {}));  // makes the conversation directory
  WriteFileText(Path(id) + ".thumbnail", "");
  // An empty thumbnail file counts as none.
  EXPECT_EQ(BodyOf("image", json::object())["image"]["thumbnail"], Path(id));
  WriteFileText(Path(id) + ".thumbnail", "jpeg");
  EXPECT_EQ(BodyOf("image", json::object())["image"]["thumbnail"], Path(id) + ".thumbnail");
}

TEST_F(ViewTest, PlainGenres) {
  struct Case {
    message::Message m;
    json want;
  } cases[] = {
      {Plain("g", "bob", "delete", T(1), {{"prev", Name(0)}}), {{"prev", Name(0)}}},
      {Plain("g", "bob", "hide", T(1), {}), {{"prev", ""}}},
      {Plain("g", "bob", "real", T(1), {{"real", R"({"state":"call","n":1})"}}),
       {{"real", {{"state", "call"}, {"n", 1.0}}}}},
      {Plain("g", "bob", "real", T(1), {{"real", "[1]"}}), json::object()},
      {Plain("g", "bob", "robot", T(1), {{"robot", R"({"a":"b"})"}}), {{"robot", {{"a", "b"}}}}},
      {Plain("g", "bob", "robot", T(1), {}), json::object()},
  };
  // Numbers in real come back as doubles (1.0). A part that is no JSON object, or no part at all,
  // gives an empty body, and hide without prev shows an empty prev.
  for (auto& c : cases) EXPECT_EQ(pack(c.m, "")["body"], c.want) << c.m.Genre;
}

TEST_F(ViewTest, RecalledMessageShowsItsDeleteTime) {
  auto m = Encrypted("g", "bob", "text", T(1), {{"text", "hi"}}, {"alice"});
  // The recall time sits in a plain part beside the encrypted text.
  m.body()["delete"] = Name(5);
  EXPECT_EQ(pack(m, "")["body"], json({{"text", "hi"}, {"delete", Name(5)}}));
}

TEST_F(ViewTest, NoPartForTheUserIsADecryptionError) {
  // Only bob has a part, so alice's decryption fails.
  auto m = Encrypted("g", "bob", "text", T(1), {{"text", "hi"}}, {"bob"});
  json body = pack(m, "")["body"];
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body["error"].get<std::string>().rfind("decrypt message err no encrypt body ", 0), 0u)
      << body.dump();
  // A failed decryption is not cached.
  EXPECT_EQ(m.BodyPart("filled"), nullptr);
}

TEST_F(ViewTest, QuoteOfAMissingMessage) {
  json body = BodyOf("quote", {{"text", "q"}, {"time", Name(0)}});
  // The quote data stays as given, and the read error comes from opening the missing file.
  EXPECT_EQ(body["quote"], json({{"text", "q"}, {"time", Name(0)}}));
  EXPECT_EQ(body["error"].get<std::string>().rfind("read quote err open ", 0), 0u) << body.dump();
}

TEST_F(ViewTest, QuoteExpandsTheQuotedMessage) {
  auto quoted = Encrypted("g", "carol", "image", T(0), {{"width", 5}}, {"alice"});
  quoted.Meta = "qm";
  // Stored so the quote's time Name(0) finds it on disk; since it has no thumbnail file, its
  // thumbnail is its own path.
  Store(quoted);
  json body = BodyOf("quote", {{"text", "q"}, {"time", Name(0)}});
  EXPECT_EQ(body, json({{"quote",
                         {{"text", "q"},
                          {"time", Name(0)},
                          {"id", quoted.ID},
                          {"sender", "carol"},
                          {"genre", "image"},
                          {"meta", "qm"},
                          {"body",
                           {{"width", 5},
                            {"path", Path(quoted.ID)},
                            {"thumbnail", Path(quoted.ID)}}}}}}));
}

TEST_F(ViewTest, QuoteOfAMessageTheUserCannotRead) {
  // Only carol can read it, so the quote gets a decrypt error and no fields of the quoted record.
  Store(Encrypted("g", "carol", "text", T(0), {{"text", "x"}}, {"carol"}));
  json body = BodyOf("quote", {{"time", Name(0)}});
  EXPECT_EQ(body["error"].get<std::string>().rfind("decrypt quote err ", 0), 0u) << body.dump();
  EXPECT_FALSE(body["quote"].contains("id"));
}

// A record whose id or conversation is no safe file name (one an older
// version stored) shows no path: its view names no file outside its
// conversation.
TEST_F(ViewTest, AnUnsafeIdOrGroupShowsNoPath) {
  using namespace std::string_literals;
  struct Case {
    std::string group, id;
  } cases[] = {{"g", "../../outside"}, {"g", "x\0"s}, {"g", "./x"}, {"g", ".."}, {"..", "x"}, {"a\nb", "x"}};
  for (const Case& c : cases) {
    for (const char* genre : {"image", "video", "file"}) {
      // All three attachment genres go through addPaths.
      auto m = Encrypted(c.group, "bob", genre, T(1), {{"name", "n"}}, {"alice"});
      m.ID = c.id;
      json body = pack(m, "")["body"][genre];
      EXPECT_FALSE(body.contains("path")) << genre << " " << c.group << " " << body.dump();
      EXPECT_FALSE(body.contains("thumbnail")) << genre << " " << c.group << " " << body.dump();
    }
  }
}

TEST_F(ViewTest, QuoteOfAnUnsafeNameReadsNothing) {
  json body = BodyOf("quote", {{"time", "../x"}});
  // The name is rejected before any file is opened.
  EXPECT_EQ(body["error"], "read quote err unsafe quote");
}

TEST_F(ViewTest, PackingTwiceDecryptsOnce) {
  auto m = Encrypted("g", "bob", "text", T(1), {{"text", "hi"}}, {"alice"});
  json first = pack(m, "");
  // The first view caches its body on m.
  ASSERT_NE(m.BodyPart("filled"), nullptr);
  // The second view comes from the cache.
  json second = pack(m, "");
  EXPECT_EQ(first, second);
}

TEST_F(ViewTest, ADecodableFilledPartIsShownWithoutDecryption) {
  // Alice's part is no ciphertext, so only the cache can give a text view.
  auto m = Plain("g", "bob", "text", T(1), {{"alice", "not a ciphertext"}});
  auto [filled, err] = gob::EncodeFilled({{"text", "cached"}});
  ASSERT_FALSE(err);
  m.body()["filled"] = filled;
  EXPECT_EQ(pack(m, "")["body"], json({{"text", "cached"}}));

  m.body()["filled"] = "garbage";
  // A cache that does not decode falls back to decryption, which fails here.
  EXPECT_TRUE(pack(m, "")["body"].contains("error"));
}

TEST_F(ViewTest, PacksKeepsOrderAndEmptyIsAList) {
  std::vector<message::Message> none;
  // No records give an empty array, not null.
  EXPECT_EQ(packs(none, ""), json::array());
  std::vector<message::Message> two = {Plain("g", "b", "hide", T(2), {}),
                                       Plain("g", "b", "hide", T(1), {})};
  json views = packs(two, "");
  ASSERT_EQ(views.size(), 2u);
  // Views keep the input order, not time order.
  EXPECT_EQ(views[0]["time"], Name(2));
  EXPECT_EQ(views[1]["time"], Name(1));
}

TEST_F(ViewTest, ABodyWithAListIsShownUncached) {
  // The list in the body cannot be encoded for the cache, so the view is shown uncached and the
  // failure is logged.
  auto m = Encrypted("g", "bob", "card", T(1), {{"tags", {"a", "b"}}}, {"alice"});
  testing_support::LogCapture log;
  EXPECT_EQ(pack(m, "")["body"], json({{"card", {{"tags", {"a", "b"}}}}}));
  EXPECT_EQ(m.BodyPart("filled"), nullptr);
  EXPECT_NE(log.Text().find("encode gob err "), std::string::npos) << log.Text();
}

TEST_F(ViewTest, AnUncachedRecordShowsTheSameViewEveryTime) {
  // A kept record (the conversation list keeps its heads) whose body cannot
  // be cached: every view decrypts anew, so the record must stay encrypted.
  auto m = Encrypted("g", "bob", "file", T(1), {{"name", "a"}, {"parts", {1, 2}}}, {"alice"});
  const message::Message before = m;
  json first = pack(m, "");
  ASSERT_FALSE(first["body"].contains("error")) << first.dump();
  // Decryption works on a copy, so the record is unchanged and later views decrypt the same
  // ciphertext.
  EXPECT_EQ(m, before);
  EXPECT_EQ(pack(m, ""), first);
  EXPECT_EQ(pack(m, ""), first);
}

TEST_F(ViewTest, ABodyNestedTooDeepIsShownAsUndecodable) {
  auto derived = crypto::EccPublic(crypto::KeyPrefix() + "alice");
  ASSERT_FALSE(derived.err);
  const std::string& key = derived.value;
  // Encrypts any plaintext as alice's part of a file record and checks that the view can still be
  // written as JSON.
  auto viewOf = [&](const std::string& plaintext) {
    auto m = Plain("g", "bob", "file", T(1), {});
    EXPECT_FALSE(message::Encrypt({{"alice", key}}, plaintext, m));
    json view = pack(m, "");
    EXPECT_FALSE(WriteJSON(view).err);
    return view["body"];
  };
  std::string deep = R"({"name":)";
  // Fifty thousand nested objects under "name" make a body that is shown like text that is not
  // JSON at all: an empty body.
  for (int i = 0; i < 50000; ++i) deep += R"({"a":)";
  deep += "1" + std::string(50000, '}') + "}";
  EXPECT_EQ(viewOf(deep), viewOf("not JSON"));
  EXPECT_EQ(viewOf(deep), json::object());
  // Arrays nested 100001 deep also give an empty body.
  EXPECT_EQ(viewOf("[" + std::string(100000, '[') + std::string(100000, ']') + "]"), json::object());
}

TEST_F(ViewTest, QuoteOfABodyWithANumberBeyondTheDoubleRange) {
  auto quoted = Encrypted("g", "carol", "text", T(0), {{"text", "x"}}, {"alice"});
  // The quoted body is not a JSON object and holds a number no double holds.
  auto [key, keyErr] = crypto::EccPublic(crypto::KeyPrefix() + "alice");
  ASSERT_FALSE(keyErr);
  // "[1e400]" is an array, not an object, and its number overflows a double, so the quote shows an
  // unmarshal error.
  ASSERT_FALSE(message::Encrypt({{"alice", key}}, "[1e400]", quoted));
  Store(quoted);
  json body = BodyOf("quote", {{"time", Name(0)}});
  EXPECT_EQ(body["error"].get<std::string>().rfind("unmarshal quote err ", 0), 0u) << body.dump();
}

}  // namespace
}  // namespace sdk
