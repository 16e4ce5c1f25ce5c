/*
 * Exercises note saving, reading, removal and sending against the fixture's server, mostly by
 * reading the files left in the local directory of collection "0". PutNote, RemoveNote and
 * SendNote each return a task id, and the fixture awaits that id for the JSON result. Posted reads
 * back what the latest "note.put" sent, and Mirror lets one synchronisation copy the server's
 * version into the local directory. Many tests answer "note.put" and "note.sync" with 503 so that
 * a save is kept as offline copies and no synchronisation replaces them while the test inspects
 * the directory.
 */
#include "sdk/collection/note.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "common/crypto/base64.h"
#include "common/crypto/key.h"
#include "common/crypto/xor.h"
#include "common/io/io.h"
#include "common/message/encrypt.h"
#include "common/message/store_read.h"
#include "common/storage/file_util.h"
#include "common/storage/storage.h"
#include "sdk/collection/note_sync.h"
#include "sdk/putting.h"
#include "sdk/result.h"
#include "sdk/send_genres.h"
#include "sdk/task.h"
#include "tests/support/collection_fixture.h"
#include "tests/support/engine_store.h"
#include "tests/support/receive_fixture.h"

namespace sdk {
namespace {

using testing_support::CollectionFixture;
using testing_support::Encrypted;
using testing_support::Name;
using testing_support::ReadFileText;
using testing_support::T;
using testing_support::WriteFileText;

// The tests use this in both directions: to scramble text they write as pieces or content copies,
// and to recover the text from pieces a save uploaded. A non-empty error from crypto::Xor fails
// the current test but still returns whatever was written.
std::string Xor(const std::string& bytes, const std::string& key) {
  io::StringReader in(bytes);
  io::StringWriter out;
  EXPECT_FALSE(crypto::Xor(in, out, key));
  return out.str();
}

class NoteTest : public ::testing::Test {
 protected:
  // Runs before every test body, so the word queries passed to GetNote (the fourth argument) have
  // the search installed.
  NoteTest() { installNoteSearch(); }

  // The name is appended with no separator, so f.Dir is expected to end with one.
  std::string Local(const std::string& name) { return f.Dir("note", "0") + name; }
  // The envelope and its decrypted body from the latest "note.put".
  std::pair<message::Message, nlohmann::json> Posted() {
    // Reads the latest request, so it must be called after the save under test has posted. With no
    // request, the EXPECT reports it, but back() is still reached.
    auto put = f.server().Requests("note.put");
    EXPECT_FALSE(put.empty());
    message::Message m = message::Unpack(crypto::Base64Decode(put.back().form.at("message")).value).value;
    // The envelope is returned as packed and not decrypted, so its ID, Time and per-recipient Body
    // count can be checked. Only the copy is decrypted with u1's key to get the body JSON.
    message::Message copy = m;
    EXPECT_FALSE(message::Decrypt("u1", crypto::KeyPrefix() + "u1", copy));
    return {m, *message::GetBody(copy, "u1")};
  }
  nlohmann::json Result(const std::string& id) { return nlohmann::json::parse(f.AwaitResult(id)); }
  // Writes the note as the server's version into the local directory, as a
  // synchronisation would.
  void Mirror() {
    // Clears every fault first, including faults on "note.put" and "note.upload", so the
    // synchronisation reaches the server and also resends any offline copy.
    f.server().ClearFaults();
    syncNote();
  }

  CollectionFixture f;
};

TEST_F(NoteTest, ANewNoteGoesToTheServerInPieces) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  } cases[] = {{0, {}}, {5, {5}}, {262144, {262144}}, {262145, {262144, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Uploads accumulate across cases, so each case reads only the requests after this count.
    size_t before = f.server().Requests("note.upload").size();
    std::string content(c.size, 'c');
    auto result = Result(PutNote("0", "subj", "prev", content, ""));
    ASSERT_EQ(result["code"], 0) << result;
    auto [envelope, body] = Posted();
    EXPECT_EQ(result["data"]["id"], envelope.ID);
    EXPECT_EQ(result["data"]["time"], envelope.Time);
    EXPECT_EQ(envelope.Genre, "note");
    EXPECT_EQ(envelope.Sender, "u1");
    // One encrypted body, because u1 is the only recipient.
    EXPECT_EQ(envelope.Body->size(), 1u);
    EXPECT_GT(envelope.Time, T(0));
    EXPECT_EQ(body["subject"], "subj");
    EXPECT_EQ(body["preview"], "prev");
    EXPECT_EQ(body["size"], c.size);
    std::string key = body["key"];
    EXPECT_EQ(key.size(), 1024u);
    auto uploads = f.server().Requests("note.upload");
    ASSERT_EQ(uploads.size() - before, c.pieces.size());
    std::string joined;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const auto& form = uploads[before + i].form;
      // Piece i of envelope ID is named "<ID>.<1000+i>", for example ID.1000 and ID.1001.
      EXPECT_EQ(form.at("name"), envelope.ID + "." + std::to_string(1000 + i));
      std::string piece = crypto::Base64Decode(form.at("data")).value;
      EXPECT_EQ(piece.size(), c.pieces[i]);
      joined += piece;
    }
    // The key from the decrypted body recovers the content from the joined pieces. This shows that
    // the pieces are the scrambled content in order.
    EXPECT_EQ(Xor(joined, key), content);
  }
  EXPECT_TRUE(f.Files("note", "0").empty());  // the server's copy comes with the next synchronisation
}

// A non-empty name fixes the note's time: Name(7) gives time T(7). A second save with the same
// name answers the same id and time and reuses the key.
TEST_F(NoteTest, APositiveNameMakesTheNoteOfThatTimeAndEditingKeepsIt) {
  auto made = Result(PutNote("0", "s", "p", "first", Name(7)));
  EXPECT_EQ(made["data"]["time"], T(7));
  std::string key = Posted().second["key"];
  Mirror();
  EXPECT_EQ(GetNoteContent("0", Name(7)), "first");

  auto edited = Result(PutNote("0", "s2", "p2", "second text", Name(7)));
  EXPECT_EQ(edited["data"], made["data"]);
  auto [envelope, body] = Posted();
  EXPECT_EQ(body["key"], key);
  EXPECT_EQ(body["size"], 11);
  EXPECT_EQ(body["subject"], "s2");
  Mirror();
  EXPECT_EQ(GetNoteContent("0", Name(7)), "second text");
  // A name with no note, and a collection argument of "..", both read as empty content.
  EXPECT_EQ(GetNoteContent("0", Name(8)), "");
  EXPECT_EQ(GetNoteContent("..", Name(7)), "");
}

TEST_F(NoteTest, AServerThatIsDownLeavesOfflineCopiesThatListAndRead) {
  f.server().SetFault("note.put", {.status = 503});
  f.server().SetFault("note.sync", {.status = 503});
  auto result = Result(PutNote("0", "offline subject", "p", "kept <b>here</b>", Name(3)));
  // 9001 is the code a save reports when the server was unreachable and the note was kept offline.
  EXPECT_EQ(result["code"], 9001);
  auto [envelope, body] = Posted();
  auto files = f.Files("note", "0");  // the id is random: it may sort either side of the time
  std::sort(files.begin(), files.end());
  // Three files: the envelope copy under the note's time, the content copy under the envelope id,
  // and the index.
  std::vector<std::string> want = {Name(3) + ".offline", envelope.ID + ".offline", "times"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(files, want);
  EXPECT_EQ(ReadFileText(Local("times")).substr(0, 20), Name(3) + ",");
  auto page = nlohmann::json::parse(GetNote("0", "", "", ""));
  ASSERT_EQ(page["data"].size(), 1u);
  EXPECT_EQ(page["data"][0]["body"]["note"]["subject"], "offline subject");
  EXPECT_EQ(GetNoteContent("0", Name(3)), "kept <b>here</b>");
  // The word test reads the content without its tags.
  EXPECT_EQ(nlohmann::json::parse(GetNote("0", "", "", "here"))["count"], 1);
  EXPECT_EQ(nlohmann::json::parse(GetNote("0", "", "", "kept here"))["count"], 1);
  EXPECT_EQ(nlohmann::json::parse(GetNote("0", "", "", "<b>"))["count"], 0);
}

// A refusal from "note.upload" is returned verbatim as the save's result. The new version stays
// offline while the mirrored old version is removed.
TEST_F(NoteTest, ARefusedPieceKeepsTheNewNoteOffline) {
  Result(PutNote("0", "s", "p", "old", Name(4)));
  Mirror();
  ASSERT_EQ(GetNoteContent("0", Name(4)), "old");
  f.server().SetFault("note.upload", {.body = R"({"code":1})"});
  f.server().SetFault("note.sync", {.status = 503});
  EXPECT_EQ(f.AwaitResult(PutNote("0", "s", "p", "new", Name(4))), R"({"code":1})");
  std::string id = Posted().first.ID;
  auto files = f.Files("note", "0");  // both offline copies and the index; the old version went
  std::sort(files.begin(), files.end());
  std::vector<std::string> want = {Name(4) + ".offline", id + ".offline", "times"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(files, want);
  EXPECT_EQ(GetNoteContent("0", Name(4)), "new");
}

// The first "note.remove" fails (Down), so the removal is recorded as a "<time>.remove" marker
// holding the envelope id. The next synchronisation repeats the request with that id and time, and
// then removes the marker.
TEST_F(NoteTest, RemoveOfflineLeavesTheMarkerUntilTheServerConfirms) {
  Result(PutNote("0", "s", "p", "x", Name(5)));
  Mirror();
  std::string id = Posted().first.ID;
  f.collections().Down("note.remove", 1);
  f.server().SetFault("note.sync", {.status = 503});
  EXPECT_EQ(nlohmann::json::parse(f.AwaitResult(RemoveNote("0", id, Name(5))))["code"], 9001);
  auto files = f.Files("note", "0");
  std::vector<std::string> want = {Name(5) + ".remove", "times"};
  EXPECT_EQ(files, want);
  EXPECT_EQ(ReadFileText(Local(Name(5) + ".remove")), id);
  f.server().ClearFaults();
  syncNote();
  auto removes = f.server().Requests("note.remove");
  ASSERT_EQ(removes.size(), 2u);
  EXPECT_EQ(removes[1].form.at("id"), id);
  EXPECT_EQ(removes[1].form.at("time"), Name(5));
  EXPECT_EQ(f.Files("note", "0"), (std::vector<std::string>{"times"}));  // no file of the note
}

// Pieces sort by their number, not as text. Text order would give id.1000, id.10000, id.9999,
// which reads "ACB" instead of "ABC". Content copies (".offline") and unfinished downloads
// (".downloading") are not pieces.
TEST_F(NoteTest, ContentJoinsOnlyPiecesInNumericOrder) {
  ASSERT_FALSE(storage::MkdirAll(f.Dir("note", "0")));
  const std::string key = "k";
  message::Message envelope = Encrypted("", "u1", "note", T(1), {{"key", key}, {"subject", "s"}}, {"u1"});
  envelope.ID = "id";
  // The envelope is found even though a file that cannot be read as one shares the note's name
  // prefix.
  WriteFileText(Local(Name(1) + ".0bad"), "not an envelope");  // skipped by the key look-up
  WriteFileText(Local(Name(1) + ".1"), message::Pack(envelope).value);
  WriteFileText(Local("id.10000"), Xor("C", key));
  WriteFileText(Local("id.9999"), Xor("B", key));
  WriteFileText(Local("id.1000"), Xor("A", key));
  WriteFileText(Local("id.offline"), Xor("offline", key));
  WriteFileText(Local("id.1001.downloading"), Xor("partial", key));
  EXPECT_EQ(GetNoteContent("0", Name(1)), "ABC");
  EXPECT_EQ(notePieces(f.Dir("note", "0"), "id"), (std::vector<std::string>{"id.1000", "id.9999", "id.10000"}));
}

// A received note message's content is read from its attachment file under messages/<group>/<id>,
// unscrambled with the key in its body.
TEST_F(NoteTest, MessageContentComesFromTheAttachment) {
  message::Message m = Encrypted("g", "u2", "note", T(2), {{"key", "zz"}, {"subject", "s"}}, {"u1", "u2"});
  testing_support::Store(m);
  EXPECT_EQ(GetNoteMessageContent("g", Name(2)), "");
  EXPECT_FALSE(std::filesystem::exists(f.root() + "messages/g/" + m.ID));  // a read creates nothing
  WriteFileText(f.root() + "messages/g/" + m.ID, Xor("note text", "zz"));
  EXPECT_EQ(GetNoteMessageContent("g", Name(2)), "note text");
  EXPECT_EQ(GetNoteMessageContent("../g", Name(2)), "");
}

// Sending a note that has no local envelope fails with 1702 before anything reaches the server.
TEST_F(NoteTest, SendNote) {
  EXPECT_EQ(f.AwaitResult(SendNote("g", "", "", "0", Name(9))), R"({"code":1702,"message":"no note found"})");
  EXPECT_TRUE(f.server().Requests("note.send").empty());

  // 262145 bytes make two pieces, so the send names ID.1000 and ID.1001 as the files to copy.
  Result(PutNote("0", "s", "p", std::string(262145, 'n'), Name(9)));
  Mirror();
  auto [envelope, body] = Posted();
  std::string reply = f.AwaitResult(SendNote("g", "sec", "met", "0", Name(9)));
  EXPECT_EQ(reply, R"({"code":0,"message":"ok"})");
  auto sent = f.collections().SentNotes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].names, envelope.ID + ".1000," + envelope.ID + ".1001");
  message::Message m = message::Unpack(sent[0].packet).value;
  EXPECT_EQ(m.Genre, "note");
  EXPECT_EQ(m.Group, "g");
  EXPECT_EQ(m.Secret, "sec");
  EXPECT_EQ(m.Meta, "met");
  EXPECT_EQ(m.Sender, "u1");
  EXPECT_EQ(m.Body->size(), 2u);  // u1 and u2
  ASSERT_FALSE(message::Decrypt("u2", crypto::KeyPrefix() + "u2", m));
  EXPECT_EQ(*message::GetBody(m, "u2"), body);
  EXPECT_EQ(Xor(sent[0].attachment, body["key"]), std::string(262145, 'n'));
  // The sent message stays marked as sending after the server accepts it.
  EXPECT_EQ(isPutting(m.ID), kPuttingSending);

  // No member with a key: sent with an empty body. Refused: marked failed.
  f.SetGroups({{"lone", {"x-a"}}});
  f.server().SetFault("note.send", {.body = R"({"code":5,"message":"no"})"});
  EXPECT_EQ(f.AwaitResult(SendNote("lone", "", "", "0", Name(9))), R"({"code":5,"message":"no"})");
  auto requests = f.server().Requests("note.send");
  ASSERT_EQ(requests.size(), 2u);
  m = message::Unpack(crypto::Base64Decode(requests[1].form.at("message")).value).value;
  EXPECT_TRUE(m.Body && m.Body->empty());
  EXPECT_EQ(isPutting(m.ID), kPuttingFailed);
}

// A directory stands where the envelope's offline copy must be written, so that write fails and
// the save reports kStoreFailure instead of 9001.
TEST_F(NoteTest, ASaveThatCannotKeepItsOfflineCopySaysSo) {
  f.server().SetFault("note.put", {.status = 503});
  f.server().SetFault("note.sync", {.status = 503});
  // A directory where the envelope's copy would go.
  ASSERT_FALSE(storage::MkdirAll(Local(Name(6) + ".offline/x")));
  auto result = Result(PutNote("0", "s", "p", "text", Name(6)));
  EXPECT_EQ(result["code"], kStoreFailure) << result;
}

// 1280000 bytes make five pieces: four of 262144 (1048576) and one of 231424. This is why exactly
// five uploads follow the restart.
TEST_F(NoteTest, AnUploadInProgressHasTheWholeNoteOnDisk) {
  const std::string old(300000, 'o'), edited(1280000, 'e');
  Result(PutNote("0", "s", "p", old, Name(4)));
  Mirror();
  f.server().SetFault("note.sync", {.status = 503});
  f.collections().Hold("note.upload", 1);
  std::string id = PutNote("0", "edited", "p", edited, Name(4));
  ASSERT_TRUE(f.collections().AwaitHeld("note.upload"));
  // What a kill now leaves: the new version whole.
  EXPECT_TRUE(GetNoteContent("0", Name(4)) == edited);
  auto page = nlohmann::json::parse(GetNote("0", "", "", ""));
  ASSERT_EQ(page["data"].size(), 1u);
  EXPECT_EQ(page["data"][0]["body"]["note"]["subject"], "edited");
  std::map<std::string, std::string> left;
  // A snapshot of every file while the first upload is held, which is the state a kill at that
  // moment would leave.
  for (const std::string& name : f.Files("note", "0")) left[name] = ReadFileText(Local(name));

  f.collections().Release("note.upload");
  EXPECT_EQ(Result(id)["code"], 0);
  EXPECT_EQ(f.Files("note", "0"), (std::vector<std::string>{"times"}));  // the copies went once all was sent

  // After a restart from what was left, the synchronisation sends it whole.
  for (const std::string& name : f.Files("note", "0")) ::unlink(Local(name).c_str());
  for (const auto& [name, bytes] : left) WriteFileText(Local(name), bytes);
  size_t uploads = f.server().Requests("note.upload").size();
  Mirror();
  EXPECT_EQ(f.server().Requests("note.upload").size() - uploads, 5u);
  syncNote();
  EXPECT_TRUE(GetNoteContent("0", Name(4)) == edited);
}

// The older edit is kept offline because its "note.put" fails. The synchronisation's resend of it
// is then held at the server while a newer save of the same note is made. The server's last
// envelope must be the newer one.
TEST_F(NoteTest, AResendNeverOverwritesANewerSave) {
  f.collections().Down("note.put", 1);
  f.server().SetFault("note.sync", {.status = 503});
  Result(PutNote("0", "older", "p", "older text", Name(5)));
  f.server().ClearFaults();
  f.collections().Hold("note.put");
  std::thread sync(syncNote);
  ASSERT_TRUE(f.collections().AwaitHeld("note.put"));  // the resend of the older edit
  std::string id = PutNote("0", "newer", "p", "newer text", Name(5));
  // A save that does not wait for the resend sends its piece now.
  f.AwaitRequests("note.upload", 1, std::chrono::milliseconds(500));
  f.collections().Release("note.put");
  sync.join();
  EXPECT_EQ(Result(id)["code"], 0);
  EXPECT_EQ(Posted().second["subject"], "newer");
  syncNote();
  syncNote();
  EXPECT_EQ(GetNoteContent("0", Name(5)), "newer text");
}

// An envelope's id names its content's files: one that is no single safe
// file name (as a server could give it) is no envelope of ours, and no save
// writes through it.
TEST_F(NoteTest, AnEnvelopeIdThatIsNoSafeFileNameNamesNoFile) {
  // The stored envelope copy is rewritten with an id that climbs out of the directory. The next
  // save must neither write nor remove "outside.offline" through it.
  f.server().SetFault("note.put", {.status = 503});
  f.server().SetFault("note.sync", {.status = 503});
  Result(PutNote("0", "s", "p", "first", Name(3)));
  auto [stored, err] = message::Read(Local(Name(3) + ".offline"));
  ASSERT_FALSE(err);
  stored.ID = "../../outside";
  auto [packet, packErr] = message::Pack(stored);
  ASSERT_FALSE(packErr);
  WriteFileText(Local(Name(3) + ".offline"), packet);
  const std::string outside = Local("../../outside.offline");
  WriteFileText(outside, "kept");
  Result(PutNote("0", "s", "p", "second", Name(3)));
  EXPECT_EQ(ReadFileText(outside), "kept");
  EXPECT_EQ(GetNoteContent("0", Name(3)), "second");
}

// Nor is one that names the collection's own files (its index "times",
// another note's "<time>" files): a save through it would remove them.
TEST_F(NoteTest, AnEnvelopeIdNamingOurFilesRemovesNone) {
  f.server().SetFault("note.put", {.status = 503});
  f.server().SetFault("note.sync", {.status = 503});
  // Each id names a file the collection owns: the index, or the envelope and offline copies of
  // note Name(9).
  for (const std::string& id : {std::string("times"), Name(9), Name(9) + ".offline"}) {
    SCOPED_TRACE(id);
    Result(PutNote("0", "s", "p", "other", Name(9)));
    Result(PutNote("0", "s", "p", "first", Name(3)));
    const std::string times = ReadFileText(Local("times"));
    auto [stored, err] = message::Read(Local(Name(3) + ".offline"));
    ASSERT_FALSE(err);
    stored.ID = id;
    auto [packet, packErr] = message::Pack(stored);
    ASSERT_FALSE(packErr);
    WriteFileText(Local(Name(3) + ".offline"), packet);
    Result(PutNote("0", "s", "p", "second", Name(3)));
    EXPECT_EQ(GetNoteContent("0", Name(3)), "second");
    EXPECT_EQ(GetNoteContent("0", Name(9)), "other");
    EXPECT_NE(ReadFileText(Local("times")).find(Name(9)), std::string::npos);
    EXPECT_EQ(ReadFileText(Local("times")).substr(0, 8), times.substr(0, 8));
  }
}

// The first "note.put" fails, so the note stays offline. The test writes the first piece of 262144
// bytes as if it had been fetched back. Reading must still give all 300000 bytes from the offline
// copy rather than the partial pieces.
TEST_F(NoteTest, ContentComesFromTheOfflineCopyWhileItsEnvelopeIsInUse) {
  // A resend whose first piece reached the server and was fetched back, and
  // whose second piece was refused.
  f.collections().Down("note.put", 1);
  f.server().SetFault("note.sync", {.status = 503});
  std::string content(300000, 'c');
  Result(PutNote("0", "s", "p", content, Name(8)));
  auto [envelope, body] = Posted();
  WriteFileText(Local(envelope.ID + ".1000"), Xor(content.substr(0, 262144), body["key"]));
  EXPECT_TRUE(GetNoteContent("0", Name(8)) == content);
}

// A kill between an offline edit's content copy and its envelope copy
// leaves the new content beside the earlier envelope: the resend gives the
// envelope the size of the content it sends.
TEST_F(NoteTest, AResendSizesItsEnvelopeByItsContentCopy) {
  // The content copy is replaced with 15 characters after the envelope copy recorded "first". The
  // resend must post size 15.
  f.collections().Down("note.put", 1);
  f.server().SetFault("note.sync", {.status = 503});
  Result(PutNote("0", "s", "p", "first", Name(9)));
  auto [envelope, body] = Posted();
  const std::string edited = "the edited text";
  WriteFileText(Local(envelope.ID + ".offline"), Xor(edited, body["key"]));
  Mirror();
  EXPECT_EQ(Posted().second["size"], edited.size());
  syncNote();
  EXPECT_EQ(GetNoteContent("0", Name(9)), edited);
}

// A removal given while a save of the same note is being sent waits for
// it: the server ends without the note, and without a piece of it.
TEST_F(NoteTest, ARemovalDuringASaveWaitsForIt) {
  Result(PutNote("0", "s", "p", "x", Name(3)));
  Mirror();
  std::string id = Posted().first.ID;
  f.server().SetFault("note.sync", {.status = 503});
  // Uploads are held, so the save is under way when the removal is given.
  f.collections().Hold("note.upload");
  std::string save = PutNote("0", "s", "p", "edited", Name(3));
  ASSERT_TRUE(f.collections().AwaitHeld("note.upload"));
  std::string removal = RemoveNote("0", id, Name(3));
  // Waits for a removal request that should not come while the save is held; the outcome is not
  // checked, only the end state.
  f.AwaitRequests("note.remove", 1, std::chrono::milliseconds(500));  // a removal that does not wait
  f.collections().Release("note.upload");
  EXPECT_EQ(Result(save)["code"], 0);
  EXPECT_EQ(Result(removal)["code"], 0);
  // The server keeps no file of the note, neither envelope nor piece.
  EXPECT_EQ(f.collections().Names("u1", "note", "0"), std::vector<std::string>{});
}

// The marker is already on disk while the request is held. It survives a failed request, released
// as a failure here as the result 9001 shows.
TEST_F(NoteTest, ARemovalKeepsItsMarkerFromItsStart) {
  Result(PutNote("0", "s", "p", "x", Name(2)));
  Mirror();
  std::string id = Posted().first.ID;
  f.collections().Hold("note.remove");
  std::string task = RemoveNote("0", id, Name(2));
  ASSERT_TRUE(f.collections().AwaitHeld("note.remove"));
  EXPECT_EQ(ReadFileText(Local(Name(2) + ".remove")), id);
  f.collections().Release("note.remove", true);
  EXPECT_EQ(Result(task)["code"], 9001);
  EXPECT_EQ(ReadFileText(Local(Name(2) + ".remove")), id);
}

// Saves of one note wait for the one under way without a pool thread: while
// its "note.put" is held, a send made after them goes out; once it ends,
// every save ends, in the order given.
TEST_F(NoteTest, SavesOfOneNoteLeaveThePoolToNewWork) {
  // More saves than the pool has threads. If each waiting save kept a pool thread, the send below
  // could never start.
  constexpr int kSaves = kMaxBackgroundThreads + 6;
  f.collections().Hold("note.put");
  std::vector<std::string> saves;
  for (int i = 0; i < kSaves; i++) saves.push_back(PutNote("0", "s", "p", "text " + std::to_string(i), Name(6)));
  ASSERT_TRUE(f.collections().AwaitHeld("note.put"));

  std::string id = SendText("g", "", "", "now");
  EXPECT_TRUE(testing_support::Eventually([&] { return f.PostedOf(id).has_value(); }));

  f.collections().Release("note.put");
  for (const std::string& save : saves) EXPECT_EQ(Result(save)["code"], 0);
  EXPECT_TRUE(isSuccess(f.AwaitResult(id)));
  // Saves end in the order given, so the last posted size is that of "text <kSaves-1>".
  EXPECT_EQ(Posted().second["size"], ("text " + std::to_string(kSaves - 1)).size());
  Mirror();
  EXPECT_EQ(GetNoteContent("0", Name(6)), "text " + std::to_string(kSaves - 1));
}

}  // namespace
}  // namespace sdk
