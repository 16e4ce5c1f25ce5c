#include "sdk/collection/note_sync.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "common/crypto/xor.h"
#include "common/io/io.h"

#include "common/message/store_read.h"
#include "common/storage/atomic_file.h"
#include "common/storage/file_util.h"
#include "common/storage/storage.h"
#include "sdk/collection/favorite_sync.h"
#include "sdk/collection/note.h"
#include "tests/support/collection_fixture.h"
#include "tests/support/engine_store.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using testing_support::CollectionFixture;
using testing_support::Name;
using testing_support::ReadFileText;
using testing_support::WriteFileText;

class NoteSyncTest : public ::testing::Test {
 protected:
  std::string Local(const std::string& c, const std::string& name) { return f.Dir("note", c) + name; }

  // The files another device leaves on the server for note "id" of key
  // kKey: its scrambled content and its envelope.
  static constexpr char kKey[] = "k3y";
  static std::string scrambled(const std::string& text) {
    io::StringReader in(text);
    io::StringWriter out;
    EXPECT_FALSE(crypto::Xor(in, out, kKey));
    return out.str();
  }
  static std::string envelope(const std::string& subject, size_t size) {
    message::Message m = testing_support::Encrypted(
        "", "u1", "note", testing_support::T(1), {{"key", kKey}, {"subject", subject}, {"size", size}}, {"u1"});
    m.ID = "id";
    return message::Pack(m).value;
  }
  // Note Name(1), "old text!", on the server and mirrored here.
  void MirrorOldNote() {
    f.collections().SetFile("u1", "note", "0", Name(1) + ".1", envelope("first", 9));
    f.collections().SetFile("u1", "note", "0", "id.1000", scrambled("old text!"));
    f.collections().SetTimes("u1", "note", "0", {{Name(1), "1"}});
    syncNote();
  }
  CollectionFixture f;
};

TEST_F(NoteSyncTest, ResendsOfflineNotesAndMirrorsTheServer) {
  // Two notes written while the server refused them; b's content copy is
  // gone since. Beside them an unlisted file and a download in progress.
  f.collections().Down("note.put", 2);
  f.AwaitResult(PutNote("0", "a", "p", "content a", Name(1)));
  f.AwaitResult(PutNote("0", "b", "p", "content b", Name(2)));
  auto [b, err] = message::Read(Local("0", Name(2) + ".offline"));
  ASSERT_FALSE(err);
  ASSERT_EQ(::unlink(Local("0", b.ID + ".offline").c_str()), 0);
  WriteFileText(Local("0", "stale"), "x");
  WriteFileText(Local("0", "stale.downloading"), "x");

  syncNote();
  EXPECT_EQ(f.server().Requests("note.put").size(), 3u);  // a resent; b without content is not
  auto files = f.Files("note", "0");
  auto has = [&files](const std::string& name) { return std::count(files.begin(), files.end(), name) > 0; };
  EXPECT_FALSE(has("stale"));
  EXPECT_TRUE(has("stale.downloading"));
  EXPECT_TRUE(has(Name(2) + ".offline"));
  EXPECT_FALSE(has(Name(1) + ".offline"));
  EXPECT_NE(ReadFileText(Local("0", "times")).find(Name(2) + ","), std::string::npos);  // b stays listed

  // The next synchronisation brings a's files and the server's index, which
  // keeps b beside a.
  syncNote();
  EXPECT_EQ(GetNoteContent("0", Name(1)), "content a");
  std::string times = ReadFileText(Local("0", "times"));
  EXPECT_NE(times.find(Name(1) + ","), std::string::npos);
  EXPECT_NE(times.find(Name(2) + ","), std::string::npos);
  EXPECT_EQ(getNotePathTimes("0").second->size(), 2u);
}

TEST_F(NoteSyncTest, UnlistedFilesGoAndListedOnesCome) {
  f.collections().SetFile("u1", "note", "1", "x.1000", "piece");
  WriteFileText(Local("1", "x.1001"), "old");
  syncNote();
  EXPECT_EQ(f.Files("note", "1"), (std::vector<std::string>{"x.1000"}));
  EXPECT_EQ(ReadFileText(Local("1", "x.1000")), "piece");
}

TEST_F(NoteSyncTest, AContentCopyWithoutAnyEnvelopeIsReportedOnce) {
  testing_support::LogCapture log;
  ASSERT_FALSE(storage::MkdirAll(f.Dir("note", "0")));
  const std::string copy = "5ea2c400-0000-4000-8000-000000000001.offline";
  WriteFileText(Local("0", copy), "scrambled text whose key is lost");
  syncNote();
  syncNote();
  EXPECT_TRUE(storage::Exists(Local("0", copy)));
  EXPECT_TRUE(f.server().Requests("note.put").empty());
  std::string text = log.Text();
  const std::string report = "note content copy " + copy + " has no envelope";
  size_t first = text.find(report);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(report, first + report.size()), std::string::npos) << text;
}

TEST_F(NoteSyncTest, ANoteEditedOnAnotherDeviceComesAgain) {
  // The other device writes the server's files directly.
  auto& server = f.collections();
  MirrorOldNote();
  ASSERT_EQ(GetNoteContent("0", Name(1)), "old text!");

  struct Edit {
    std::string envelopeName;  // the envelope after the edit
    std::string text;
  } edits[] = {
      {Name(1) + ".2", "new text!"},    // a new envelope, a piece of the same size
      {Name(1) + ".2", "longer text"},  // the same envelope, a piece of another size
  };
  std::string current = Name(1) + ".1";
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.text);
    server.RemoveFile("u1", "note", "0", current);
    server.SetFile("u1", "note", "0", edit.envelopeName, envelope(edit.text, edit.text.size()));
    server.SetFile("u1", "note", "0", "id.1000", scrambled(edit.text));
    current = edit.envelopeName;
    syncNote();
    EXPECT_EQ(GetNoteContent("0", Name(1)), edit.text);
  }
}

// A piece of an edited note that could not be fetched (a server that fails
// it, or a process killed meanwhile) is fetched by a later synchronisation,
// even when the old piece has the new one's size.
TEST_F(NoteSyncTest, AnEditWhosePieceFailedIsCompletedLater) {
  auto& server = f.collections();
  MirrorOldNote();
  ASSERT_EQ(GetNoteContent("0", Name(1)), "old text!");

  server.RemoveFile("u1", "note", "0", Name(1) + ".1");
  server.SetFile("u1", "note", "0", Name(1) + ".2", envelope("second", 9));
  server.SetFile("u1", "note", "0", "id.1000", scrambled("new text!"));
  server.SetTimes("u1", "note", "0", {{Name(1), "2"}});
  server.Hold("note.download", 1);  // the envelope comes, its piece fails
  std::thread sync(syncNote);
  ASSERT_TRUE(server.AwaitHeld("note.download"));
  server.Release("note.download", true);
  sync.join();

  syncNote();
  EXPECT_EQ(GetNoteContent("0", Name(1)), "new text!");
}

// Faults of a server whose files do not match its listing or the notes'
// envelopes.
enum class ServerFault {
  kCutPiece,                 // a piece listed and served cut
  kMissingPiece,             // a piece left out of the listing
  kPieceLostLater,           // a piece gone after the note was mirrored
  kListedLongerThanServed,   // a piece listed longer than it is served
};

class NoteSyncFaultTest : public NoteSyncTest, public ::testing::WithParamInterface<ServerFault> {
 protected:
  // Note Name(1) of 720,000 bytes in three pieces, with the fault.
  void StoreLongNote() {
    auto& server = f.collections();
    const std::string bytes = scrambled(kLongText);
    auto piece = [&bytes](int i) { return bytes.substr(i * kPieceSize, kPieceSize); };
    server.SetFile("u1", "note", "0", Name(1) + ".1", envelope("long", kLongText.size()));
    server.SetFile("u1", "note", "0", "id.1000", piece(0));
    server.SetFile("u1", "note", "0", "id.1001", piece(1).substr(0, 1059));
    if (GetParam() != ServerFault::kMissingPiece) server.SetFile("u1", "note", "0", "id.1002", piece(2));
    server.SetTimes("u1", "note", "0", {{Name(1), "1"}});
    if (GetParam() == ServerFault::kPieceLostLater) {
      server.SetFile("u1", "note", "0", "id.1001", piece(1));
      syncNote();
      ASSERT_EQ(GetNoteContent("0", Name(1)), kLongText);
      server.RemoveFile("u1", "note", "0", "id.1002");
    }
  }
  // Note Name(1) whose listing never matches: its piece listed longer than
  // served, or its one piece short of its "size".
  void StoreUnmatchedNote() {
    auto& server = f.collections();
    const std::string env = envelope("s", 9);
    server.SetFile("u1", "note", "0", Name(1) + ".1", env);
    if (GetParam() == ServerFault::kListedLongerThanServed) {
      server.SetFile("u1", "note", "0", "id.1000", scrambled("old text!"));
      const std::string list = Name(1) + ".1:" + std::to_string(env.size()) + ",id.1000:15";
      f.server().SetFault("note.sync", {.body = R"({"code":0,"data":[")" + list + R"(",""]})"});
    } else {
      server.SetFile("u1", "note", "0", "id.1000", scrambled("old"));
    }
  }
  // The "note.download" requests since the first from, "times" aside.
  size_t FetchesSince(size_t from) {
    auto requests = f.server().Requests("note.download");
    size_t n = 0;
    for (size_t i = from; i < requests.size(); ++i) n += requests[i].form["name"] != "times";
    return n;
  }
  const std::string kLongText = std::string(720000, 'n');
};

// Content whose length is not its envelope's "size" is no version of the
// note.
using NoteSyncCutTest = NoteSyncFaultTest;
TEST_P(NoteSyncCutTest, ANoteWhosePiecesDoNotMakeItsSizeIsNotHandedOut) {
  StoreLongNote();
  syncNote();
  EXPECT_EQ(GetNoteContent("0", Name(1)).size(), 0u);
}
INSTANTIATE_TEST_SUITE_P(Faults, NoteSyncCutTest,
                         ::testing::Values(ServerFault::kCutPiece, ServerFault::kMissingPiece,
                                           ServerFault::kPieceLostLater));

// A listing that never matches what the server serves is asked for at a
// bounded number of synchronisations; once the listing changes, the note
// is fetched again.
using NoteSyncUnmatchedTest = NoteSyncFaultTest;
TEST_P(NoteSyncUnmatchedTest, AListingThatNeverMatchesStopsAsking) {
  StoreUnmatchedNote();
  size_t seen = 0;
  for (int sync = 0; sync < kNoteFetchTries + 3; ++sync) {
    syncNote();
    EXPECT_EQ(FetchesSince(seen), sync < kNoteFetchTries ? 2u : 0u) << sync;  // the envelope and its piece
    seen = f.server().Requests("note.download").size();
    EXPECT_EQ(GetNoteContent("0", Name(1)), "");
  }

  // The server mends the note: a new listing, fetched again.
  f.server().ClearFaults();
  f.collections().SetFile("u1", "note", "0", "id.1000", scrambled("new text!"));
  syncNote();
  EXPECT_EQ(GetNoteContent("0", Name(1)), "new text!");
}
INSTANTIATE_TEST_SUITE_P(Faults, NoteSyncUnmatchedTest,
                         ::testing::Values(ServerFault::kListedLongerThanServed, ServerFault::kCutPiece));

TEST_F(NoteSyncTest, UnusableListsChangeNothing) {
  ASSERT_FALSE(storage::MkdirAll(f.Dir("note", "0")));
  WriteFileText(Local("0", "keep"), "x");
  for (std::string body : {R"({"code":0,"data":["a:1"]})", R"({"code":0,"data":["","",""]})",
                           R"({"code":3,"data":["",""]})"}) {
    f.server().SetFault("note.sync", {.body = body});
    syncNote();
    EXPECT_EQ(f.Files("note", "0"), (std::vector<std::string>{"keep"})) << body;
  }
}

TEST_F(NoteSyncTest, KeepsAFileThatASaveIsWriting) {
  struct Case {
    std::string kind;
    void (*sync)();
  } cases[] = {{"note", syncNote}, {"favorite", syncFavorite}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_FALSE(storage::MkdirAll(f.Dir(c.kind, "0")));
    storage::AtomicFile file(f.Dir(c.kind, "0") + "x.offline");
    ASSERT_FALSE(file.Open());
    ASSERT_FALSE(file.Write("being saved"));
    c.sync();
    EXPECT_FALSE(file.Commit());
  }
}

TEST_F(NoteSyncTest, AContentCopyWithoutItsEnvelopeIsSentWithTheNotesEnvelope) {
  // An edit that got as far as its content copy: the envelope the server
  // holds gives the key.
  f.AwaitResult(PutNote("0", "s", "p", "old", Name(7)));
  syncNote();
  ASSERT_EQ(GetNoteContent("0", Name(7)), "old");
  auto note = getKey(f.Dir("note", "0"), Name(7));
  ASSERT_TRUE(note);
  io::StringReader in("edited text");
  io::StringWriter out;
  ASSERT_FALSE(crypto::Xor(in, out, note->key));
  WriteFileText(Local("0", note->envelope.ID + ".offline"), out.str());

  syncNote();
  EXPECT_EQ(f.server().Requests("note.put").size(), 2u);
  EXPECT_FALSE(storage::Exists(Local("0", note->envelope.ID + ".offline")));
  syncNote();
  EXPECT_EQ(GetNoteContent("0", Name(7)), "edited text");
  auto page = nlohmann::json::parse(GetNote("0", "", "", ""));
  ASSERT_EQ(page["data"].size(), 1u);
  EXPECT_EQ(page["data"][0]["body"]["note"]["size"], 11);
}

}  // namespace
}  // namespace sdk
