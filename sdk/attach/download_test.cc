#include "sdk/attach/download.h"

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "common/message/id_index.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "sdk/attach/pieces.h"
#include "sdk/result.h"
#include "sdk/task.h"
#include "tests/support/fake_attach.h"
#include "tests/support/send_fixture.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using std::chrono::seconds;
using testing_support::ReadFileText;
using testing_support::SendFixture;

constexpr char kOk[] = R"({"code":0})";
constexpr char kFailed[] = R"({"code":1902,"message":""})";

std::string Bytes(size_t n, int seed = 5) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i++) out[i] = static_cast<char>((i * 13 + seed + i / 4099) & 0xff);
  return out;
}

class DownloadTest : public ::testing::Test, public SendFixture {
 protected:
  DownloadTest() : SendFixture(true) {}

  // Holds bytes on the server as the pieces an upload leaves.
  void PutPieces(const std::string& name, const std::string& bytes) {
    for (size_t i = 0; i * kPieceSize < bytes.size(); i++) {
      files_.Put("g", pieceName(name, static_cast<int64_t>(i)), bytes.substr(i * kPieceSize, kPieceSize));
    }
  }
  std::string StoredPath(const std::string& name) { return root() + "messages/g/" + name; }
  bool Present(const std::string& name) { return message::Exists("g", name); }
  // The names asked for with "download", in order.
  std::vector<std::string> Downloads() {
    std::vector<std::string> out;
    for (const auto& r : server().Requests("download")) out.push_back(r.form.at("name"));
    return out;
  }
  // The sizes of the partial files in the conversation's directory.
  std::map<std::string, uintmax_t> Partials() {
    std::map<std::string, uintmax_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root() + "messages/g", ec)) {
      std::string entry = e.path().filename().string();
      if (entry.ends_with(".downloading")) out[entry] = e.file_size();
    }
    return out;
  }

  fake::Attachments files_{server()};
};

TEST_F(DownloadTest, PresentFileIsDoneWithoutARequest) {
  std::filesystem::create_directories(root() + "messages/g");
  testing_support::WriteFileText(root() + "messages/g/a1", "x");
  EXPECT_EQ(AwaitResult(Download("g", "a1", "1")), kOk);
  EXPECT_EQ(Progress("g", "a1"), "100");
  EXPECT_TRUE(server().Requests().empty());
}

// 600000 bytes are pieces 0 to 2: the progress reads 0, 33 and 66 after them
// (seen at the next "sum"), the pieces are joined and removed, then "100".
TEST_F(DownloadTest, PiecesAreFetchedJoinedAndRemoved) {
  struct Case {
    std::string size;
    std::vector<std::string> seen;
  } cases[] = {
      {"600000", {"0", "0", "33", "66"}},
      {"abc", {"0", "0", "0", "0"}},
      {"-262144", {"0", "0", "0", "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string name = "p" + c.size;
    const std::string bytes = Bytes(600000);
    PutPieces(name, bytes);
    std::mutex mu;
    std::vector<std::string> seen;
    files_.OnRequest([&](const fake::Request& req) {
      std::lock_guard lock(mu);
      if (req.action == "sum" && req.form.at("name").rfind(name + ".", 0) == 0) seen.push_back(Progress("g", name));
    });
    EXPECT_EQ(AwaitResult(Download("g", name, c.size)), kOk);
    files_.OnRequest(nullptr);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(Progress("g", name), "100");
    EXPECT_EQ(ReadFileText(StoredPath(name)), bytes);
    for (int i = 0; i < 3; i++) EXPECT_FALSE(std::filesystem::exists(StoredPath(pieceName(name, i))));
  }
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(DownloadTest, WholeFileWhenTheServerHasNoPieces) {
  const std::string bytes = Bytes(300000);
  files_.Put("g", "w", bytes);
  server().SetFault("download", fake::Fault{.gzip = true});
  EXPECT_EQ(AwaitResult(Download("g", "w", "300000")), kOk);
  EXPECT_EQ(Downloads(), std::vector<std::string>{"w"});
  EXPECT_EQ(ReadFileText(StoredPath("w")), bytes);
  EXPECT_EQ(Progress("g", "w"), "100");
}

// A file the server holds whole is fetched and verified by its sum whatever
// the size text says; only a positive size bounds it, and a fraction of
// zeros counts as the number.
TEST_F(DownloadTest, WholeFileIsBoundOnlyByAPositiveSize) {
  struct Case {
    std::string size;
    bool fetched;
  } cases[] = {
      {"", true},       {"0", true},       {"abc", true},     {"1000.0", true}, {"+1000.00", true},
      {"-5", true},     {"1000.5", true},  {"1000", true},    {"5000", true},   {"999", false},
      {"999.0", false}, {"1000.", true},   {".0", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("size \"" + c.size + "\"");
    const std::string name = "z" + std::to_string(n++);
    const std::string bytes = Bytes(1000);
    files_.Put("g", name, bytes);
    EXPECT_EQ(AwaitResult(Download("g", name, c.size)), c.fetched ? kOk : kFailed);
    EXPECT_EQ(Present(name), c.fetched);
    if (c.fetched) {
      EXPECT_EQ(ReadFileText(StoredPath(name)), bytes);
    }
    EXPECT_TRUE(Partials().empty());
  }
  // A thumbnail, of which views give no size.
  files_.Put("g", "z.thumbnail", Bytes(3000));
  EXPECT_EQ(AwaitResult(Download("g", "z.thumbnail", "")), kOk);
  EXPECT_EQ(ReadFileText(StoredPath("z.thumbnail")), Bytes(3000));
}

TEST_F(DownloadTest, NothingOnTheServerFails) {
  EXPECT_EQ(AwaitResult(Download("g", "none", "10")), kFailed);
  EXPECT_TRUE(Downloads().empty());
  EXPECT_EQ(Progress("g", "none"), "0");
}

TEST_F(DownloadTest, DamagedPieceIsFetchedAgainAfterOnePause) {
  const std::string bytes = Bytes(300000);
  PutPieces("d", bytes);
  files_.DamageDownloads("d.1", 1);
  EXPECT_EQ(AwaitResult(Download("g", "d", "300000")), kOk);
  EXPECT_EQ(Downloads(), (std::vector<std::string>{"d.0", "d.1", "d.1"}));
  EXPECT_EQ(Pauses(), std::vector<std::chrono::nanoseconds>{seconds(1)});
  EXPECT_EQ(ReadFileText(StoredPath("d")), bytes);
}

// A piece damaged at every attempt: 8 attempts with 1 ... 128 seconds of
// pause, nothing joined and nothing present; a later download fetches only
// what is missing.
TEST_F(DownloadTest, PieceFailingEveryAttemptLeavesNothingPresent) {
  const std::string bytes = Bytes(600000);
  PutPieces("f", bytes);
  files_.DamageDownloads("f.1", 8);
  EXPECT_EQ(AwaitResult(Download("g", "f", "600000")), kFailed);
  std::vector<std::chrono::nanoseconds> want;
  for (int a = 0; a < 8; a++) want.push_back(seconds(1 << a));
  EXPECT_EQ(Pauses(), want);
  EXPECT_EQ(Progress("g", "f"), "100");
  EXPECT_FALSE(Present("f"));
  EXPECT_FALSE(Present("f.1"));
  EXPECT_TRUE(Present("f.0"));

  size_t before = Downloads().size();
  EXPECT_EQ(AwaitResult(Download("g", "f", "600000")), kOk);
  std::vector<std::string> again = Downloads();
  again.erase(again.begin(), again.begin() + static_cast<long>(before));
  EXPECT_EQ(again, std::vector<std::string>{"f.1"});
  EXPECT_EQ(ReadFileText(StoredPath("f")), bytes);
}

TEST_F(DownloadTest, CancelStopsBeforeTheNextPieceAndDownloadResumes) {
  const std::string bytes = Bytes(600000);
  PutPieces("c", bytes);
  files_.OnRequest([](const fake::Request& req) {
    if (req.action == "download" && req.form.at("name") == "c.1") Cancel("g", "c");
  });
  EXPECT_EQ(AwaitResult(Download("g", "c", "600000")), kFailed);
  files_.OnRequest(nullptr);
  EXPECT_EQ(Downloads(), (std::vector<std::string>{"c.0", "c.1"}));
  EXPECT_EQ(Progress("g", "c"), "33");
  EXPECT_FALSE(Present("c"));

  EXPECT_EQ(AwaitResult(Download("g", "c", "600000")), kOk);
  EXPECT_EQ(Downloads(), (std::vector<std::string>{"c.0", "c.1", "c.2"}));
  EXPECT_EQ(ReadFileText(StoredPath("c")), bytes);
}

// A second download of a file while the first is under way waits for it and
// then finds the file present: one request for the bytes, and the bytes whole.
// A reply longer than the file can be (a piece beyond the piece size, a
// whole file beyond the attachment's size) is refused as it arrives: no
// partial file ever holds more, and none is left when the download fails.
// It is the server's answer, not a passing fault: the file is asked for
// once, without a pause, and the download fails as after its last attempt.
TEST_F(DownloadTest, OversizedReplyIsRefusedAndNothingIsLeft) {
  struct Case {
    std::string name, size;
    bool pieces;
    size_t bytes;
    uintmax_t bound;
  } cases[] = {
      {"op", "300000", true, kPieceSize + 4096, kPieceSize},
      {"ow", "200000", false, 300000, 200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.pieces ? pieceName(c.name, 0) : c.name;
    files_.Put("g", file, Bytes(c.bytes));
    std::mutex mu;
    uintmax_t most = 0;
    auto largest = [&] {
      std::lock_guard lock(mu);
      for (const auto& [entry, size] : Partials()) most = std::max(most, size);
    };
    files_.OnRequest([&](const fake::Request& req) {
      if (req.action == "download") largest();
    });
    const size_t pauses = Pauses().size();
    const size_t before = Downloads().size();
    EXPECT_EQ(AwaitResult(Download("g", c.name, c.size)), kFailed);
    files_.OnRequest(nullptr);
    largest();
    EXPECT_LE(most, c.bound);
    EXPECT_EQ(Downloads().size() - before, 1u);
    EXPECT_EQ(Downloads().back(), file);
    EXPECT_EQ(Pauses().size(), pauses);
    EXPECT_TRUE(Partials().empty());
    EXPECT_FALSE(Present(c.name));
  }
}

// A download, whole or in pieces, that succeeds or fails, leaves the
// conversation's id index trusted by the next process: its first owner
// check reads the one message under the id, not the conversation.
TEST_F(DownloadTest, ADownloadLeavesTheIdIndexTrusted) {
  for (int i = 1; i <= 50; i++) {
    message::Message m = testing_support::Record("id" + std::to_string(i), "g", "carol", "image",
                                                 testing_support::T(i));
    ASSERT_FALSE(message::Write("", m));
  }
  struct Case {
    std::string name, size;
    bool pieces, fetched;
  } cases[] = {
      {"whole", "1000", false, true},
      {"whole over its size", "999", false, false},
      {"pieces", "300000", true, true},
      {"nothing on the server", "10", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "id" + std::to_string(++n);
    if (c.pieces) {
      PutPieces(name, Bytes(300000));
    } else if (c.fetched || c.size == "999") {
      files_.Put("g", name, Bytes(1000));
    }
    EXPECT_EQ(AwaitResult(Download("g", name, c.size)), c.fetched ? kOk : kFailed);
    EXPECT_EQ(Present(name), c.fetched);
    message::internal::ResetIndexesForTesting();  // as the next process finds it
    message::Message copy = testing_support::Record(name, "g", "bob", "file", testing_support::T(100 + n),
                                                    {{"file", "g/src"}});
    const int64_t before = message::internal::RecordReadsForTesting();
    EXPECT_TRUE(message::CheckIdOwner(copy));
    EXPECT_LE(message::internal::RecordReadsForTesting() - before, 2);
  }
}

// Stray numbered files beside the pieces, also one right after the last
// piece, are neither joined nor removed.
TEST_F(DownloadTest, JoinTakesExactlyThePiecesOfThisDownload) {
  const std::string bytes = Bytes(600000);
  PutPieces("s", bytes);
  std::filesystem::create_directories(root() + "messages/g");
  const std::vector<std::string> strays = {"s.3", "s.5", "s.10", "s.+1", "s.-1"};
  for (const auto& stray : strays) testing_support::WriteFileText(StoredPath(stray), stray);
  EXPECT_EQ(AwaitResult(Download("g", "s", "600000")), kOk);
  EXPECT_TRUE(ReadFileText(StoredPath("s")) == bytes);
  for (const auto& stray : strays) EXPECT_EQ(ReadFileText(StoredPath(stray)), stray);
  for (int i = 0; i < 3; i++) EXPECT_FALSE(std::filesystem::exists(StoredPath(pieceName("s", i))));
}

// A file under a piece's name counts as that piece only when it holds the
// bytes the server sums for it: one put there by someone else (another
// id's message, an earlier version) is fetched again and replaced, and one
// left by an earlier try of this download is kept.
TEST_F(DownloadTest, PresentPiecesCountOnlyWhenTheyHoldTheirSum) {
  const std::string bytes = Bytes(600000);
  struct Case {
    std::string name;
    std::string first;  // what piece 0's name holds before the download
    bool fetched;       // whether piece 0 is asked for
  } cases[] = {
      {"planted", "the attacker's bytes", true},
      {"longer", bytes.substr(0, kPieceSize) + "x", true},
      {"shorter", bytes.substr(0, kPieceSize - 1), true},
      {"resumed", bytes.substr(0, kPieceSize), false},
  };
  std::filesystem::create_directories(root() + "messages/g");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutPieces(c.name, bytes);
    testing_support::WriteFileText(StoredPath(pieceName(c.name, 0)), c.first);
    const size_t before = Downloads().size();
    EXPECT_EQ(AwaitResult(Download("g", c.name, "600000")), kOk);
    std::vector<std::string> asked = Downloads();
    asked.erase(asked.begin(), asked.begin() + static_cast<long>(before));
    std::vector<std::string> want = {pieceName(c.name, 1), pieceName(c.name, 2)};
    if (c.fetched) want.insert(want.begin(), pieceName(c.name, 0));
    EXPECT_EQ(asked, want);
    EXPECT_TRUE(ReadFileText(StoredPath(c.name)) == bytes);
    for (int i = 0; i < 3; i++) EXPECT_FALSE(std::filesystem::exists(StoredPath(pieceName(c.name, i))));
  }
}

// Cancel during a retry pause ends the download at once: no further
// attempt, no further pause, and no partial file left.
TEST_F(DownloadTest, CancelEndsTheDownloadDuringAPause) {
  struct Case {
    std::string name;
    bool pieces;
  } cases[] = {{"cp", true}, {"cw", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Bytes(300000);
    if (c.pieces) {
      PutPieces(c.name, bytes);
      files_.DamageDownloads(pieceName(c.name, 0), 8);
    } else {
      files_.Put("g", c.name, bytes);
      files_.DamageDownloads(c.name, 8);
    }
    size_t before = Pauses().size(), asked = Downloads().size();
    OnPause([&] { Cancel("g", c.name); });
    EXPECT_EQ(AwaitResult(Download("g", c.name, "300000")), kFailed);
    OnPause(nullptr);
    EXPECT_EQ(Pauses().size(), before + 1);
    EXPECT_EQ(Downloads().size(), asked + 1);
    EXPECT_TRUE(Partials().empty());
    EXPECT_FALSE(Present(c.name));
  }
}

TEST_F(DownloadTest, TwoDownloadsOfOneFileFetchItOnce) {
  struct Case {
    std::string name, size;
    size_t bytes;
  } cases[] = {{"w", "300000", 300000}, {"p", "600000", 600000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Bytes(c.bytes);
    if (c.name == "w") {
      files_.Put("g", c.name, bytes);
    } else {
      PutPieces(c.name, bytes);
    }
    // The first download request waits for the other download's "sum" of the
    // file, for a while: it comes only when both run at once.
    std::mutex mu;
    std::condition_variable cv;
    int sums = 0;
    bool held = false;
    files_.OnRequest([&](const fake::Request& req) {
      std::unique_lock lock(mu);
      const std::string& name = req.form.at("name");
      if (req.action == "sum" && (name == c.name || name == pieceName(c.name, 0))) {
        sums++;
        cv.notify_all();
      }
      if (req.action == "download" && !held) {
        held = true;
        int before = sums;
        cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return sums > before; });
      }
    });
    std::string first = Download("g", c.name, c.size);
    std::string second = Download("g", c.name, c.size);
    EXPECT_EQ(AwaitResult(first), kOk);
    EXPECT_EQ(AwaitResult(second), kOk);
    files_.OnRequest(nullptr);
    std::vector<std::string> downloads = Downloads();
    EXPECT_EQ(std::set<std::string>(downloads.begin(), downloads.end()).size(), downloads.size());
    EXPECT_EQ(ReadFileText(StoredPath(c.name)), bytes);
  }
}

TEST_F(DownloadTest, UnsafeNamesAskNothing) {
  const std::string messageName = "1700000000000000001";  // of the message form
  for (auto [group, name] : {std::pair<std::string, std::string>{"..", "x"}, {"g", "../x"}, {"g", ""}, {"", "x"},
                             {"g", "a\nb"}, {"g", messageName}}) {
    EXPECT_EQ(AwaitResult(Download(group, name, "1")), kFailed);
    EXPECT_EQ(downloadFile(group, name), kAttemptsFailed);
  }
  EXPECT_TRUE(server().Requests().empty());
}

TEST_F(DownloadTest, PreviewHandsOverTheReply) {
  files_.Put("g", "v", "abc");
  std::string reply = AwaitResult(Preview("g", "v", "k1"));
  EXPECT_EQ(reply, R"({"code":0,"data":{"key":"k1","name":"v","size":3},"message":"ok"})");
  auto requests = server().Requests("preview");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].form, (std::map<std::string, std::string>{
                                  {"token", "t1"}, {"group", "g"}, {"name", "v"}, {"key", "k1"}}));
  server().SetFault("preview", fake::Fault{.status = 500});
  EXPECT_EQ(isSuccess(AwaitResult(Preview("g", "v", "k1"))), false);
}

}  // namespace
}  // namespace sdk
