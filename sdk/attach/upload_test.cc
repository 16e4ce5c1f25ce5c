/*
 * Drives uploads end to end against a fake attachment server. Sends go through the fixture, and
 * the tests check the order of sum, upload and merge requests, the progress values, the masked
 * bytes the server ends up with, and which host and store files remain. Other cases call uploadTo
 * directly with a hand-made gate, or cover upload's failure paths, the three-slot limit, thread
 * counts under a burst, refused worker threads followed by re-sends, and the exact multipart
 * layout.
 */
#include "sdk/attach/upload.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/crypto/key.h"
#include "common/message/encrypt.h"
#include "common/message/store.h"
#include "sdk/attach/pieces.h"
#include "sdk/attach/upload_workers.h"
#include "sdk/putting.h"
#include "sdk/send_genres.h"
#include "sdk/task.h"
#include "sdk/threads.h"
#include "tests/support/fake_attach.h"
#include "tests/support/receive_fixture.h"
#include "tests/support/send_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_count.h"

namespace sdk {
namespace {

using nlohmann::json;
using testing_support::ReadFileText;
using testing_support::SendFixture;
using testing_support::TempDir;
using testing_support::WriteFileText;

std::string Bytes(size_t n, int seed = 7) {
  std::string out(n, '\0');
  // Deterministic content from position and seed. Since 31 is odd, i * 31 alone would repeat every
  // 256 bytes; the i / 977 term shifts that pattern along the file, and each seed gives a
  // different file.
  for (size_t i = 0; i < n; i++) out[i] = static_cast<char>((i * 31 + seed * 17 + i / 977) & 0xff);
  return out;
}

std::string Unmask(std::string bytes, const std::string& key) {
  // XOR undoes itself, so applying the key repeated from offset zero to the server's merged bytes
  // gives back the host file when the store copy was masked that way.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] ^= key[i % key.size()];
  return bytes;
}

// The file a request names: a piece's file for "sum" and "upload".
std::string FileOf(const fake::Request& req) {
  std::string name = req.form.count("name") ? req.form.at("name") : "";
  if (req.action == "merge") return name;
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

class UploadTest : public ::testing::Test, public SendFixture {
 protected:
  UploadTest() : SendFixture(true) {}

  std::string HostFile(const std::string& name, const std::string& bytes) {
    std::string path = host_.Sub(name);
    WriteFileText(path, bytes);
    return path;
  }
  // A stored attachment, as upload leaves it.
  void Stored(const std::string& group, const std::string& name, const std::string& bytes) {
    // Writes the bytes unmasked, so tests that call uploadTo directly compare the server's merged
    // file with these bytes themselves.
    auto [fd, err] = message::File(group, name);
    ASSERT_FALSE(err) << err.text();
    ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // "action name" of every attachment request, in order.
  std::vector<std::string> Transfers() {
    std::vector<std::string> out;
    for (const auto& r : server().Requests()) {
      // Other requests, such as the message's put, are left out so the list shows only the
      // attachment traffic.
      if (r.action == "sum" || r.action == "upload" || r.action == "merge") {
        out.push_back(r.action + " " + (r.form.count("name") ? r.form.at("name") : ""));
      }
    }
    return out;
  }
  // The body the user decrypts from the accepted message id.
  json BodyOf(const std::string& id) {
    message::Message record = RecordOf(id);
    Error err = message::Decrypt("u1", crypto::KeyPrefix() + "u1", record);
    EXPECT_FALSE(err) << err.text();
    const std::string* part = record.BodyPart("u1");
    return part ? json::parse(*part) : json();
  }
  std::string StoredPath(const std::string& name) { return root() + "messages/g/" + name; }

  fake::Attachments files_{server()};
  TempDir host_;
};

TEST_F(UploadTest, OnePieceIsConfirmedInTheNextPassAndMerged) {
  std::mutex mu;
  std::vector<std::string> seen;  // the progress of the file at each of its requests
  files_.OnRequest([&](const fake::Request& req) {
    std::lock_guard lock(mu);
    // Progress is read as the fake server sees each request, so each entry is the value just
    // before that request is answered.
    seen.push_back(Progress("g", FileOf(req)));
  });
  const std::string original = Bytes(kPieceSize);
  std::string path = HostFile("photo.jpg", original);
  std::string id = SendFile("g", "s", "m", path, "{}");
  std::string result = AwaitResult(id);
  ASSERT_TRUE(isSuccess(result)) << result;

  // The first pass finds no matching sum and uploads the piece. The second pass's sum matches, no
  // piece is left pending, and the merge follows.
  EXPECT_EQ(Transfers(), (std::vector<std::string>{"sum " + id + ".0", "upload " + id + ".0", "sum " + id + ".0",
                                                   "merge " + id}));
  // One piece gives a total of 2 (the pieces plus one step for the merge). The accepted upload
  // counts the piece, so the second sum and the merge see 1 of 2 = 50, and only the finished merge
  // sets 2 of 2.
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "0", "50", "50"}));
  EXPECT_EQ(Progress("g", id), "100");
  json body = BodyOf(id);
  EXPECT_EQ(body["name"], "photo.jpg");
  EXPECT_EQ(body["size"], kPieceSize);
  ASSERT_TRUE(body["key"].is_string());
  EXPECT_EQ(body["key"].get<std::string>().size(), 1024u);
  EXPECT_EQ(Unmask(*files_.Get("g", id), body["key"]), original);
  EXPECT_FALSE(std::filesystem::exists(path));  // the host's file goes after the copy
  EXPECT_TRUE(std::filesystem::exists(StoredPath(id + ".0")));  // pieces stay in the store
  EXPECT_TRUE(server().Problems().empty());
}

TEST_F(UploadTest, OneByteMoreMakesASecondPiece) {
  // kPieceSize + 1 bytes are cut into a full piece 0 and a one-byte piece 1. The short read ends
  // the cut, so no piece 2 is written.
  const std::string original = Bytes(kPieceSize + 1);
  std::string id = SendFile("g", "s", "m", HostFile("a.bin", original), "{}");
  ASSERT_TRUE(isSuccess(AwaitResult(id)));
  EXPECT_EQ(files_.Get("g", id + ".0")->size(), static_cast<size_t>(kPieceSize));
  EXPECT_EQ(files_.Get("g", id + ".1")->size(), 1u);
  EXPECT_FALSE(files_.Get("g", id + ".2"));
  EXPECT_EQ(Unmask(*files_.Get("g", id), BodyOf(id)["key"]), original);
  EXPECT_EQ(Progress("g", id), "100");
}

TEST_F(UploadTest, EmptyAttachmentSendsNoPieceAndStillSendsTheMessage) {
  std::string path = HostFile("empty.txt", "");
  std::string id = SendFile("g", "s", "m", path, "{}");
  ASSERT_TRUE(isSuccess(AwaitResult(id)));
  // An empty store copy yields no piece sums, so SendPieces returns before any request. The upload
  // still counts as done, the gate is not failed and the message is sent.
  EXPECT_TRUE(Transfers().empty());
  EXPECT_EQ(BodyOf(id)["size"], 0);
  // Progress is never set for an empty attachment, and it reads "0".
  EXPECT_EQ(Progress("g", id), "0");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(UploadTest, ImageWithThumbnailUploadsBothUnderOneKey) {
  const std::string image = Bytes(300000, 1), thumb = Bytes(5000, 2);
  std::string imagePath = HostFile("p.png", image), thumbPath = HostFile("t.png", thumb);
  std::string id = SendImage("g", "s", "m", imagePath, thumbPath, "640", "480");
  ASSERT_TRUE(isSuccess(AwaitResult(id)));
  json body = BodyOf(id);
  // The thumbnail is not named in the body: it is fetched as id + ".thumbnail" and unmasked with
  // the same key as the image.
  EXPECT_FALSE(body.contains("thumbnail"));
  EXPECT_EQ(body["name"], "p.png");
  EXPECT_EQ(body["size"], 300000);
  std::string key = body["key"];
  EXPECT_EQ(Unmask(*files_.Get("g", id), key), image);
  EXPECT_EQ(Unmask(*files_.Get("g", id + ".thumbnail"), key), thumb);
  EXPECT_EQ(Progress("g", id + ".thumbnail"), "100");
  EXPECT_FALSE(std::filesystem::exists(imagePath));
  EXPECT_FALSE(std::filesystem::exists(thumbPath));
}

TEST_F(UploadTest, PiecesTheServerHoldsCostOnlyTheirSums) {
  const std::string bytes = Bytes(300000);
  Stored("g", "m1", bytes);
  files_.Put("g", "m1.0", bytes.substr(0, kPieceSize));
  files_.Put("g", "m1.1", bytes.substr(kPieceSize));
  auto gate = std::make_shared<UploadGate>();
  // The caller announces before uploadTo, whose gate hold ends the announced upload on return, so
  // Wait then passes at once.
  gate->Announce();
  uploadTo("g", "m1", gate);
  gate->Wait();
  EXPECT_FALSE(gate->Failed());
  // Both pieces were put on the server beforehand, so each first sum matches and no upload request
  // is made. The merge joins the pieces that were put.
  EXPECT_EQ(Transfers(), (std::vector<std::string>{"sum m1.0", "sum m1.1", "merge m1"}));
  EXPECT_EQ(*files_.Get("g", "m1"), bytes);
}

// Uploads refused in the first 7 passes: the piece goes up in the 8th and is
// never confirmed, so nothing is merged and the message is not posted; a
// re-send finds the piece on the server, merges and sends.
TEST_F(UploadTest, UnmergedUploadFailsTheMessageAndReSendCompletesIt) {
  files_.RefuseUploads("g", 7);
  std::string id = SendFile("g", "s", "m", HostFile("f", Bytes(1000)), "{}");
  EXPECT_EQ(AwaitResult(id), R"({"code":1902,"message":"upload failed"})");
  EXPECT_EQ(isPutting(id), kPuttingFailed);
  EXPECT_FALSE(PostedOf(id));
  // Each of the eight passes uploads the piece once. Seven uploads are refused and the eighth is
  // accepted, but no pass is left to confirm it by its sum, so the piece stays pending and no
  // merge is sent.
  EXPECT_EQ(server().Requests("upload").size(), 8u);
  EXPECT_TRUE(server().Requests("merge").empty());
  // The accepted eighth upload counted the piece (1 of 2) before the passes ran out.
  EXPECT_EQ(Progress("g", id), "50");

  size_t before = Transfers().size();
  resendOutgoing(id);
  std::vector<std::string> after = Transfers();
  after.erase(after.begin(), after.begin() + static_cast<long>(before));
  // The re-send's first sum finds the piece left on the server, so it goes straight to the merge
  // without uploading again.
  EXPECT_EQ(after, (std::vector<std::string>{"sum " + id + ".0", "merge " + id}));
  EXPECT_TRUE(PostedOf(id));
  EXPECT_EQ(isPutting(id), kPuttingSending);
  EXPECT_EQ(Progress("g", id), "100");
}

TEST_F(UploadTest, HostFileIsKeptAfterEveryFailure) {
  std::filesystem::create_directory(host_.Sub("dir"));
  std::string file = HostFile("kept", "abc");
  // Each case fails at a different step of copyIn. A missing host file fails at open (1801). Group
  // ".." fails when the store file is made (1801). A directory opens but cannot be read, so it
  // fails in the masked copy (1411).
  struct Case {
    std::string group, path;
    int code;
    std::string prefix;
  } cases[] = {
      {"g", host_.Sub("missing"), 1801, "open upload file err open " + host_.Sub("missing") + ": "},
      {"..", file, 1801, "write upload file errunsafe "},
      {"g", host_.Sub("dir"), 1411, "encrypt upload file err"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto gate = std::make_shared<UploadGate>();
    UploadResult r = upload(c.group, "n1", c.path, "key", gate);
    EXPECT_EQ(r.code, c.code);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(r.message.rfind(c.prefix, 0), 0u) << r.message;
    gate->Wait();  // nothing was started
  }
  EXPECT_EQ(ReadFileText(file), "abc");
  EXPECT_TRUE(std::filesystem::is_directory(host_.Sub("dir")));
  EXPECT_TRUE(Transfers().empty());
}

// A send that fails after its attachment was taken (the thumbnail cannot be
// read) keeps the host's file: nothing is deleted, uploaded or entered.
TEST_F(UploadTest, SendFailingAfterTheAttachmentWasTakenKeepsTheHostFile) {
  std::filesystem::create_directory(host_.Sub("dir"));
  const std::string image = Bytes(1000, 3);
  for (const std::string& thumbnail : {host_.Sub("missing"), host_.Sub("dir")}) {
    SCOPED_TRACE(thumbnail);
    std::string path = HostFile("p.png", image);
    std::string id = SendImage("g", "", "", path, thumbnail, "1", "1");
    EXPECT_FALSE(isSuccess(AwaitResult(id)));
    EXPECT_TRUE(ReadFileText(path) == image);
    // Neither a store copy nor a putting state is left, so nothing waits for a re-send.
    EXPECT_FALSE(std::filesystem::exists(StoredPath(id)));
    EXPECT_EQ(isPutting(id), kPuttingNone);
  }
  EXPECT_TRUE(Transfers().empty());
  EXPECT_TRUE(server().Requests("put").empty());
}

TEST_F(UploadTest, CancelStopsTheAttachmentButNotItsThumbnail) {
  Stored("g", "m2", Bytes(10));
  Stored("g", "m2.thumbnail", Bytes(10, 3));
  // Cancel is keyed by group and name, so only m2 is canceled; m2.thumbnail is a different name.
  Cancel("g", "m2");
  auto gate = std::make_shared<UploadGate>();
  gate->Announce();
  gate->Announce();
  // Both run on this thread one after the other, each taking the gate in turn. The canceled upload
  // stops at its first cancel check, before any request, and marks the gate failed.
  uploadTo("g", "m2", gate);
  uploadTo("g", "m2.thumbnail", gate);
  gate->Wait();
  // A single upload that ends without its merge fails the whole gate, even though the thumbnail
  // merged.
  EXPECT_TRUE(gate->Failed());
  EXPECT_EQ(Transfers(), (std::vector<std::string>{"sum m2.thumbnail.0", "upload m2.thumbnail.0",
                                                   "sum m2.thumbnail.0", "merge m2.thumbnail"}));
}

TEST_F(UploadTest, AFourthUploadWaitsForASlot) {
  std::mutex mu;
  std::set<std::string> active;
  size_t most = 0;
  files_.OnRequest([&](const fake::Request& req) {
    std::string file = FileOf(req);
    {
      std::lock_guard lock(mu);
      if (req.action == "merge") {
        active.erase(file);
        return;
      }
      active.insert(file);
      most = std::max(most, active.size());
    }
    // Hold the first uploads until three run at once, so that a fourth
    // allowed to run would be seen.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The deadline lets the test end even if three uploads never overlap. In that case most stays
    // below 3 and the last check fails.
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mu);
        if (active.size() >= 3 || most >= 3) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<GatePtr> gates;
  std::vector<std::thread> uploads;
  for (int i = 0; i < 4; i++) {
    std::string name = "f" + std::to_string(i);
    Stored("g", name, Bytes(100, i));
    gates.push_back(std::make_shared<UploadGate>());
    gates.back()->Announce();
    // Each upload has its own gate and its own thread, so only the upload slots limit how many run
    // at once.
    uploads.emplace_back([name, gate = gates.back()] { uploadTo("g", name, gate); });
  }
  for (auto& t : uploads) t.join();
  for (auto& gate : gates) EXPECT_FALSE(gate->Failed());
  // Exactly three: the held requests make three uploads overlap, and a fourth cannot take a slot
  // until one of them merges and releases it.
  EXPECT_EQ(most, 3u);
  EXPECT_EQ(server().Requests("merge").size(), 4u);
}

using testing_support::ThreadCount;

// A burst of sends whose uploads the server holds: waiting uploads hold no
// thread, so the process keeps at most the pool's threads and the upload
// workers beyond what it had, whatever the burst.
TEST_F(UploadTest, ABurstOfAttachmentSendsKeepsTheThreadCountBounded) {
  constexpr int kBurst = 300;
  constexpr int kUploadsAtOnce = 3;
  std::mutex mu;
  std::condition_variable changed;
  int held = 0;
  bool released = false;
  // Every attachment request blocks here until release, so the uploads holding slots stay busy
  // while the others queue behind them.
  files_.OnRequest([&](const fake::Request&) {
    std::unique_lock lock(mu);
    ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  auto release = [&] {
    std::lock_guard lock(mu);
    released = true;
    changed.notify_all();
  };
  const int before = ThreadCount();
  std::vector<std::string> ids, paths;
  for (int i = 0; i < kBurst; i++) {
    paths.push_back(HostFile("b" + std::to_string(i), Bytes(100, i)));
    paths.push_back(HostFile("t" + std::to_string(i), Bytes(10, i)));
    ids.push_back(SendImage("g", "", "", paths[paths.size() - 2], paths.back(), "1", "1"));
  }
  // Every send has handed its uploads over (the host's files go then).
  EXPECT_TRUE(testing_support::Eventually([&] {
    return std::none_of(paths.begin(), paths.end(), [](const std::string& p) { return std::filesystem::exists(p); });
  }));
  // Once every host file is gone, all 600 uploads have been handed over, yet only one blocked
  // request per slot is in flight.
  EXPECT_TRUE(testing_support::Eventually([&] {
    std::lock_guard lock(mu);
    return held == kUploadsAtOnce;
  }));
  // The fake server's threads for the held requests and a timer are the slack.
  EXPECT_LE(ThreadCount() - before, kMaxBackgroundThreads + kUploadsAtOnce + 16);
  release();
  for (const std::string& id : ids) EXPECT_TRUE(isSuccess(AwaitResult(id)));
  // Each of the 300 sends merges an image and its thumbnail.
  EXPECT_EQ(server().Requests("merge").size(), 2u * kBurst);
  // Clears the blocking hook so that later requests no longer pass through it.
  files_.OnRequest(nullptr);
}

// When no upload can start (no thread for it), the send ends failed at once;
// the host's files and the store copies stay, and a re-send, also after a
// restart, posts the message with its attachment and thumbnail once its
// uploads can start.
TEST_F(UploadTest, UploadsThatCannotStartFailTheSendAndKeepItsFilesForAReSend) {
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "after a restart" : "in the same session");
    const std::string image = Bytes(1000, 4), thumb = Bytes(100, 5);
    const std::string imagePath = HostFile("i.png", image), thumbPath = HostFile("t.png", thumb);
    // Workers end once idle; with none running, the upload needs a new one.
    ASSERT_TRUE(testing_support::Eventually([] { return internal::UploadWorkersForTesting() == 0; }));
    // Refusing new threads of role "upload" keeps the uploads from starting. startUploads then
    // fails each announced upload, and handOver keeps the host's files.
    internal::SetThreadRefusalForTesting([](std::string_view role) { return role == "upload"; });
    std::string id = SendImage("g", "", "", imagePath, thumbPath, "1", "1");
    std::string result = AwaitResult(id);
    internal::SetThreadRefusalForTesting(nullptr);
    EXPECT_EQ(result, R"({"code":1902,"message":"upload failed"})");
    EXPECT_TRUE(ReadFileText(imagePath) == image);
    EXPECT_TRUE(ReadFileText(thumbPath) == thumb);
    EXPECT_TRUE(std::filesystem::exists(StoredPath(id)));
    EXPECT_TRUE(std::filesystem::exists(StoredPath(id + ".thumbnail")));
    EXPECT_EQ(isPutting(id), kPuttingFailed);
    EXPECT_FALSE(PostedOf(id));

    // After a restart the store copies and the failed putting state must still be there for the
    // re-send to use.
    if (restart) Restart();
    // A re-send whose uploads cannot start either leaves all as it was.
    internal::SetThreadRefusalForTesting([](std::string_view role) { return role == "upload"; });
    resendOutgoing(id);
    internal::SetThreadRefusalForTesting(nullptr);
    EXPECT_EQ(isPutting(id), kPuttingFailed);
    EXPECT_FALSE(PostedOf(id));
    EXPECT_TRUE(std::filesystem::exists(StoredPath(id)));
    EXPECT_TRUE(std::filesystem::exists(StoredPath(id + ".thumbnail")));

    // With threads allowed again, the re-send uploads from the store copies. These were masked
    // with the key the message body carries, as the unmasking below checks.
    resendOutgoing(id);
    ASSERT_TRUE(PostedOf(id));
    const std::string key = BodyOf(id)["key"];
    ASSERT_TRUE(files_.Get("g", id) && files_.Get("g", id + ".thumbnail"));
    EXPECT_EQ(Unmask(*files_.Get("g", id), key), image);
    EXPECT_EQ(Unmask(*files_.Get("g", id + ".thumbnail"), key), thumb);
    EXPECT_EQ(isPutting(id), kPuttingSending);
  }
}

TEST(UploadBody, MultipartBodyIsExact) {
  using namespace std::string_literals;
  // The name holds a quote and a backslash that must be escaped, and the piece holds a NUL byte,
  // which the length-3 std::string keeps.
  std::string body = multipartBody("a\"b\\c", std::string("x\0y", 3),
                                   {{"group", "g"}, {"name", "n.0"}, {"sum", "s"}, {"token", "t"}}, "B");
  EXPECT_EQ(body, "--B\r\n"
                              "Content-Disposition: form-data; name=\"file\"; filename=\"a\\\"b\\\\c\"\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n"
                              "x\0y\r\n"s +
                      "--B\r\nContent-Disposition: form-data; name=\"group\"\r\n\r\ng\r\n"
                      "--B\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nn.0\r\n"
                      "--B\r\nContent-Disposition: form-data; name=\"sum\"\r\n\r\ns\r\n"
                      "--B\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nt\r\n"
                      "--B--\r\n");
  // 30 random bytes at two hex digits each give 60 characters.
  EXPECT_EQ(newBoundary().size(), 60u);
  // Two random 60-character boundaries match only with negligible chance.
  EXPECT_NE(newBoundary(), newBoundary());

  // Appended to a buffer kept from an earlier body, it is the same body.
  std::string kept = "earlier";
  appendMultipartBody(kept, "a\"b\\c", std::string("x\0y", 3),
                      {{"group", "g"}, {"name", "n.0"}, {"sum", "s"}, {"token", "t"}}, "B");
  // Appending writes after what the buffer already holds, which is why SendPiece clears its kept
  // buffer first.
  EXPECT_EQ(kept, "earlier" + body);
}

TEST_F(UploadTest, EmptyPieceSendsNothing) {
  io::StringReader empty("");
  auto r = uploadHTTP("n", empty, {{"token", "t1"}});
  // An empty read yields no piece, so uploadHTTP returns the end of the file without building a
  // body or sending a request.
  EXPECT_TRUE(r.err);
  EXPECT_TRUE(server().Requests("upload").empty());
}

}  // namespace
}  // namespace sdk
