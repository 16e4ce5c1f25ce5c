#include "sdk/fetch.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "common/crypto/base64.h"
#include "common/crypto/sha256.h"
#include "common/logger/bounded.h"
#include "common/logger/logger.h"
#include "common/no_destructor.h"
#include "common/message/encrypt.h"
#include "common/message/message.h"
#include "common/message/store.h"
#include "common/storage/path_check.h"
#include "common/strings.h"
#include "sdk/arenas.h"
#include "sdk/clock.h"
#include "sdk/newer.h"
#include "sdk/newest.h"
#include "sdk/pass_thread.h"
#include "sdk/notice/notice.h"
#include "sdk/attach/prefetch.h"
#include "sdk/putting.h"
#include "sdk/notice/real.h"
#include "sdk/transport/serve.h"
#include "sdk/session_values.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

// Held by a running fetch task; taken without waiting by the trigger and
// released by the task it started. A flag, not a mutex: it is released on
// another thread than the one that took it.
std::atomic_flag fetchLock = ATOMIC_FLAG_INIT;
// For tests, which must not touch the lock itself: whether a fetch task
// runs.
std::atomic<bool> fetchRunning{false};
std::atomic<int64_t> failures{0};

constexpr auto kTriggerPoll = std::chrono::milliseconds(10);
constexpr int kTriggerPolls = 500;
constexpr auto kFailurePause = std::chrono::seconds(1);

// The quotes followed from one packet of a batch: how deep the chain is and
// which quoted messages were asked for, so that quotes referring to each
// other end.
struct QuoteWalk {
  int depth = 0;
  std::set<std::string> asked;
};

// The batch the calling thread works through; none outside getw.
thread_local logger::WarningSummary* currentBatch = nullptr;

template <typename... Args>
void WarnPacket(const char* kind, std::string_view format, const Args&... args) {
  if (currentBatch) {
    currentBatch->Warn(kind, format, args...);
  } else {
    logger::Warn(format, args...);
  }
}

std::optional<std::string> getwOne(const std::string& packet, const std::string& sum, uint64_t session,
                                   QuoteWalk& walk);
void fetchStoredOne(const std::string& group, const std::string& name, uint64_t session, QuoteWalk& walk);

// Releases fetchLock and marks the fetch finished on every way out.
class FetchRelease {
 public:
  explicit FetchRelease(std::shared_ptr<std::atomic<bool>> finished)
      : finished_(std::move(finished)) {}
  ~FetchRelease() {
    finished_->store(true);
    fetchRunning.store(false);
    fetchLock.clear();
  }
  FetchRelease(const FetchRelease&) = delete;
  FetchRelease& operator=(const FetchRelease&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> finished_;
};

void fetchTask(std::shared_ptr<std::atomic<bool>> finished) {
  FetchRelease release(std::move(finished));
  logger::Recover([] {
    // The fetch's session: what the batch queues and writes belongs to it,
    // also when Offline or Init start another while it is processed.
    const auto session = sessionOfWork();
    const std::string& token = session->token;
    StrsData reply;
    std::string text = serveJSON("get", {{"token", token}}, reply);
    if (isSuccess(text)) {
      failures.store(0);
      // A batch fetched for a session that has ended meanwhile, or under a
      // token that has changed, is dropped unacknowledged.
      const bool same = !sessionEnded(*session) && currentSession()->token == token;
      if (same && !reply.Data.empty()) getw(token, reply, session->number);
      return;
    }
    failures.fetch_add(1);
    logger::Warn("get message fail %s", logger::Clip(text));
    SleepFor(kFailurePause);
  });
  // A batch of large bodies, parsed and let go one by one, leaves megabytes
  // freed in the arenas: they go back to the system as after the pool's
  // work.
  (void)GiveBackWhenIdle();
}

// Follows a received quote to the message it quotes when that is not stored.
void prefetchQuoted(const message::Message& m, uint64_t session, QuoteWalk& walk) {
  message::Message copy = m;
  if (message::Decrypt(currentUser(), userSecret(), copy)) return;
  auto data = message::GetBody(copy, currentUser());
  if (!data) return;
  auto time = data->find("time");
  if (time == data->end() || !time->is_string()) return;
  const std::string name = time->get<std::string>();
  if (!storage::SafeComponent(m.Group) || !storage::SafeComponent(name)) return;
  if (message::Exists(m.Group, name)) return;
  if (walk.depth >= kQuoteDepth || !walk.asked.insert(m.Group + "/" + name).second) return;
  ++walk.depth;
  fetchStoredOne(m.Group, name, session, walk);
  --walk.depth;
}

// The user's own message came back: its outgoing entry and local copy go.
// Returns whether it was one. Only a message of the user in the entry's
// conversation is: any other under that id (a member may send one under the
// id of the user's pending message) is judged like every other message.
bool takeOwnEcho(const message::Message& m) {
  if (m.Sender != currentUser()) return false;
  SessionHold held;  // the entry and the copy are those of the fetch's session
  if (!held) return false;
  std::optional<putting> entry = getPutting(m.ID, m.Group);
  if (!entry) return false;
  Error unsafe = storage::CheckComponent("group", m.Group);
  if (!unsafe) unsafe = storage::CheckComponent("name", entry->Time);
  if (unsafe) {
    logger::Warn("remove putting message err %v", unsafe);
    return true;
  }
  if (Error err = message::Remove(m.Group, entry->Time)) logger::Warn("remove putting message err %v", err);
  return true;
}

// Queues the prefetch of what a view of the stored message m shows at once
// (prefetchFiles). It runs away from the fetch, whose batch never waits out
// download pauses; a failed prefetch leaves the attachment to be downloaded
// on request. It belongs to the session in which the fetch started.
void queueAttachments(const message::Message& m, uint64_t session) {
  if (m.Genre != "audio" && m.Genre != "image" && m.Genre != "video") return;
  queuePrefetch(m.Group, prefetchFiles(m), session);
}

// Writes a received message to the store and counts it. A message that
// cannot be written is neither counted nor acknowledged: the server hands
// it out again at the next fetch, and it is counted then. A message the
// store refuses by its rules (a recall of someone else's message, names
// that are no safe path) would be refused at every fetch: it is counted and
// acknowledged.
//
// A message under the id of another sender's stored message is refused like
// an unsafe id; the user's own message coming back (ownEcho) is not checked.
// One whose id's owner cannot be known now (descriptors or memory short) is
// not taken, like a failed write.
enum class Received {
  kAgain,    // not taken: neither counted nor acknowledged
  kStored,   // written and counted
  kRefused,  // refused by the store's rules: counted, nothing of it kept
};
Received storeReceived(const std::string& bytes, const message::Message& m, bool ownEcho) {
  // Held to the count: a message fetched for a session that has ended is
  // neither stored under the next one's root nor acknowledged.
  SessionHold held;
  if (!held) return Received::kAgain;
  Error err = ownEcho ? Error() : message::CheckIdOwner(m);
  // An owner that cannot be known now refuses nothing: the message comes again.
  const bool foreignId = err && err.text() != message::kOwnerUnknown;
  if (!err) err = message::Write(bytes, m);
  if (err) {
    WarnPacket("Write message err", "Write message err %v", err);
    bool refused = foreignId || err.text() == message::kNotMessageOwner || message::CheckPaths(m);
    if (!refused) return Received::kAgain;
    // The comma-joined "got" list cannot name such an id, so the message
    // may come back at every fetch: it is not counted again.
    if (m.ID.find(',') != std::string::npos) return Received::kRefused;
  }
  addNewer(m);
  setNewest(m);
  return err ? Received::kRefused : Received::kStored;
}

// The id to acknowledge, or nothing when the packet is not taken.
std::optional<std::string> getwOne(const std::string& packet, const std::string& sum, uint64_t session,
                                   QuoteWalk& walk) {
  auto [bytes, decodeErr] = crypto::Base64Decode(packet);
  if (decodeErr) return std::nullopt;
  std::string actual = crypto::Sha256(bytes);
  if (actual != sum) {
    WarnPacket("get sum", "get sum %s!=%s", actual, logger::Clip(sum));
    return std::nullopt;
  }
  auto [m, unpackErr] = message::Unpack(bytes);
  if (unpackErr) {
    WarnPacket("Unpack get message err", "Unpack get message err %v", unpackErr);
    return std::nullopt;
  }
  // A received view cache is never trusted: a sender could make the view
  // show any text. The record is then stored packed anew, without it.
  if (m.Body && m.Body->erase("filled") > 0) bytes.clear();

  // Names the store could never hold refuse the message before any of its
  // texts is used: the write fails with that refusal, and it is counted and
  // acknowledged as such.
  if (message::CheckPaths(m)) {
    return storeReceived(bytes, m, /*ownEcho=*/false) != Received::kAgain ? std::optional(m.ID) : std::nullopt;
  }
  const bool ownEcho = takeOwnEcho(m);
  if (!ownEcho && m.Genre == "quote") prefetchQuoted(m, session, walk);
  // A notice not taken is neither stored nor acknowledged: it comes again.
  if (m.Genre == "notice" && !putNotice(m)) return std::nullopt;
  if (m.Genre != "real") {
    const Received received = storeReceived(bytes, m, ownEcho);
    if (received == Received::kAgain) return std::nullopt;
    // A refused message keeps nothing, so nothing is fetched for it.
    if (received == Received::kStored && !ownEcho) queueAttachments(m, session);
    return m.ID;
  }

  // A call signal may be kept in memory, shared with the store's write,
  // which only reads it.
  auto signal = std::make_shared<message::Message>(std::move(m));
  if (!setReal(signal)) return signal->ID;
  return storeReceived(bytes, *signal, ownEcho) != Received::kAgain ? std::optional(signal->ID) : std::nullopt;
}

void fetchStoredOne(const std::string& group, const std::string& name, uint64_t session, QuoteWalk& walk) {
  StrData reply;
  std::string text =
      serveJSON("get.one", {{"token", sessionToken()}, {"group", group}, {"name", name}}, reply);
  if (isSuccess(text)) (void)getwOne(reply.Data, reply.Message, session, walk);
}

}  // namespace

int64_t fetchFailures() { return failures.load(); }

namespace {

// A fetch run by a poll: none when a trigger's fetch holds the lock.
void fetchPass() {
  if (fetchLock.test_and_set()) return;
  fetchRunning.store(true);
  fetchTask(std::make_shared<std::atomic<bool>>(false));
}

// Never destroyed: a fetch may run at exit.
PassThread& fetchThread() {
  static NoDestructor<PassThread> thread("fetch", fetchPass);
  return *thread;
}

}  // namespace

void startFetch() { fetchThread().Request(); }

void fetchNow() {
  if (fetchLock.test_and_set()) return;
  fetchRunning.store(true);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread(inSessionOfWork([finished] { fetchTask(finished); })).detach();
  } catch (...) {
    // No task took the lock over.
    fetchRunning.store(false);
    fetchLock.clear();
    throw;
  }
  for (int i = 0; i < kTriggerPolls && !finished->load() && !isOffline(); ++i) {
    SleepFor(kTriggerPoll);
  }
}

namespace {

// Stores the packets that have a sum; returns the ids to acknowledge.
std::vector<std::string> storeBatch(const std::vector<std::string>& packets, const std::vector<std::string>& sums,
                                    uint64_t session) {
  // Of many bad packets a few warnings are written and the rest summarised
  // when the batch ends, after the reset below.
  logger::WarningSummary warnings("batch");
  currentBatch = &warnings;
  struct Unset {
    ~Unset() { currentBatch = nullptr; }
  } unset;
  std::vector<std::string> ids;
  for (size_t i = 0; i < packets.size() && i < sums.size(); ++i) {
    QuoteWalk walk;
    std::optional<std::string> id = getwOne(packets[i], sums[i], session, walk);
    // An empty identifier is acknowledged too: the store refuses it, and the
    // server would hand it out again at every fetch.
    if (id) ids.push_back(std::move(*id));
  }
  return ids;
}

}  // namespace

void getw(const std::string& token, const StrsData& reply, uint64_t session) {
  std::vector<std::string> sums = strings::Split(reply.Message, ',');
  std::vector<std::string> ids = storeBatch(reply.Data, sums, session);
  if (!ids.empty()) serveString("got", {{"token", token}, {"ids", strings::Join(ids, ",")}});
  saveNewer();
}

std::optional<std::string> getwOne(const std::string& packet, const std::string& sum) {
  QuoteWalk walk;
  return getwOne(packet, sum, sessionNumber(), walk);
}

void fetchStoredOne(const std::string& group, const std::string& name) {
  QuoteWalk walk;
  fetchStoredOne(group, name, sessionNumber(), walk);
}

namespace internal {

bool fetchIdleForTesting() {
  // A pass sets fetchRunning before its thread is idle, so read the thread first.
  return !fetchThread().Busy() && !fetchRunning.load();
}

void resetFetchFailuresForTesting() { failures.store(0); }

}  // namespace internal

}  // namespace sdk
