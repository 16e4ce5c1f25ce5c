#include "sdk/putting.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "common/logger/logger.h"
#include "common/message/message.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "common/no_destructor.h"
#include "common/storage/path_check.h"
#include "common/storage/serialize.h"
#include "sdk/result.h"
#include "sdk/send.h"
#include "sdk/session.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "sdk/work_session.h"
#include "sdk/attach/upload.h"

namespace sdk {

namespace {

constexpr char kPuttingFile[] = "putting";

// `tableMu` guards the map and the entries' fields for one step;
// `puttingLock` is held from a snapshot to the end of its file write, so two
// writes never overlap and the last snapshot is written last.
// Lock order: puttingLock before tableMu.
std::mutex& tableMu() {
  static NoDestructor<std::mutex> mu;
  return *mu;
}
std::mutex& puttingLock() {
  static NoDestructor<std::mutex> mu;
  return *mu;
}
OutgoingTable& outgoingTable() {
  static NoDestructor<OutgoingTable> table;
  return *table;
}

// The group commit of the file: how many writes were asked for, how many of
// those the last finished write covers, and whether one is under way.
struct Commit {
  std::mutex mu;
  std::condition_variable done;
  uint64_t asked = 0;
  uint64_t written = 0;
  bool writing = false;
  Error lastError;  // of the last write that ended
  std::function<void()> hookForTesting;
};
Commit& commit() {
  static NoDestructor<Commit> c;
  return *c;
}

// Claimed message ids -> whether a re-send waits for the claim's end.
struct Claims {
  std::mutex mu;
  std::map<std::string, bool> held;
};
Claims& claims() {
  static NoDestructor<Claims> c;
  return *c;
}

// The hook tests run at each step of a send.
struct StepHook {
  std::mutex mu;
  std::function<void(const char*)> hook;
};
StepHook& stepHook() {
  static NoDestructor<StepHook> h;
  return *h;
}

// The table as the log shows it: map[id:{group time state} ...].
std::string TableText(const gob::PuttingTable& table) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [id, entry] : table) {
    if (!first) out += ' ';
    first = false;
    out += id + ":";
    out += entry ? logger::Format("{%s %s %d}", entry->Group, entry->Time, entry->State) : "<nil>";
  }
  return out + "]";
}

// Starts the uploads of the message's stored attachments that are there,
// the thumbnail first; when they cannot start, the gate ends failed.
void ResumeUploads(const std::string& group, const std::string& id, const GatePtr& gate) {
  std::vector<std::string> names;
  for (std::string name : {id + ".thumbnail", id}) {
    if (message::Exists(group, name)) names.push_back(std::move(name));
  }
  if (!names.empty()) (void)startUploads(group, names, gate);
}

// Clears the writing mark on every way out of a write, a fault included,
// relocking the commit and waking its waiters; a write that ended records
// what it covered.
class WritingMark {
 public:
  WritingMark(Commit& c, std::unique_lock<std::mutex>& hold) : c_(c), hold_(hold) {}
  ~WritingMark() {
    hold_.lock();
    c_.writing = false;
    if (covers_ > c_.written) {
      c_.written = covers_;
      c_.lastError = err_;
    }
    c_.done.notify_all();
  }
  WritingMark(const WritingMark&) = delete;
  WritingMark& operator=(const WritingMark&) = delete;
  void Covered(uint64_t covers, Error err) {
    covers_ = covers;
    err_ = std::move(err);
  }

 private:
  Commit& c_;
  std::unique_lock<std::mutex>& hold_;
  uint64_t covers_ = 0;
  Error err_;
};

// One write of the file: the table is encoded under its lock, with no copy,
// and written outside it.
Error WriteTable(const std::function<void()>& hook) {
  std::lock_guard<std::mutex> file(puttingLock());
  if (hook) hook();
  Result<std::string> encoded;
  {
    std::lock_guard<std::mutex> hold(tableMu());
    encoded = gob::EncodePuttingEntries(outgoingTable());
  }
  return storage::WriteRecord(kPuttingFile, encoded);
}

// serializePutting, with the error of the last write that covered the
// change, when it had one: the file may then lack the change.
Error commitTable();

// How many stored messages are read at most to find a local copy that is
// not under its entry's name.
constexpr size_t kCopySearch = 1024;

enum class Stored { kCopy, kOther, kUnreadable };

// What the stored message name of conversation group is to the user's
// message id: its local copy, another message or none, or unreadable. The
// name the entry gives holds the copy whoever sent it (an entry left by
// another user of the root stays that user's); elsewhere only the current
// user's message counts, since another member's may share the id.
Stored readCopy(const std::string& group, const std::string& name, const std::string& id, bool entryName) {
  const std::string path = message::Root() + group + "/" + name;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? Stored::kOther : Stored::kUnreadable;
  auto [m, err] = message::Read(path);
  if (err) return Stored::kUnreadable;
  return m.ID == id && (entryName || m.Sender == currentUser()) ? Stored::kCopy : Stored::kOther;
}

// Where findCopy found the local copy.
struct Copy {
  std::string name;   // "" when it found none
  bool gone = false;  // none for certain: every place it could be was read
};

// The local copy of message id, whose entry names entry.Time. A process
// killed while a re-send moved the copy to a new time, or a table write
// that failed then, leaves the entry with the name before the move: the
// copy is then the user's message id under a later name, looked for among
// the kCopySearch names that follow.
Copy findCopy(const std::string& id, const putting& entry) {
  if (message::Root().empty() || message::CheckGroup(entry.Group)) return {};
  bool certain = true;
  if (message::IsMessageName(entry.Time)) {
    Stored named = readCopy(entry.Group, entry.Time, id, /*entryName=*/true);
    if (named == Stored::kCopy) return {entry.Time};
    certain = named != Stored::kUnreadable;
  }
  std::vector<std::string> later;
  std::error_code ec;
  const std::filesystem::directory_iterator end;
  for (std::filesystem::directory_iterator it(message::Root() + entry.Group, ec); !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (message::IsMessageName(name) && name > entry.Time) later.push_back(std::move(name));
  }
  if (ec && ec != std::errc::no_such_file_or_directory) certain = false;
  if (later.size() > kCopySearch) certain = false;
  const size_t reads = std::min(later.size(), kCopySearch);
  std::partial_sort(later.begin(), later.begin() + static_cast<ptrdiff_t>(reads), later.end());
  for (size_t i = 0; i < reads; i++) {
    Stored found = readCopy(entry.Group, later[i], id, /*entryName=*/false);
    if (found == Stored::kCopy) {
      logger::Info("putting %s found at %s, not %s", id, later[i], entry.Time);
      return {later[i]};
    }
    if (found == Stored::kUnreadable) certain = false;
  }
  return {"", certain};
}

// Drops the entry of id, which the file held and this process did not
// make, when its local copy is gone for certain and no task sends it: a
// process killed between the entry's write and the copy's left it, and it
// would never show nor go. The attachment and thumbnail that the send
// copied into the store go with it, unless another sender's message holds
// the id.
bool dropWithoutCopy(const std::string& id, const putting& entry) {
  SendClaim claim(id);
  if (!claim.held() || !findCopy(id, entry).gone) return false;
  {
    std::lock_guard<std::mutex> hold(tableMu());
    auto it = outgoingTable().find(id);
    if (it == outgoingTable().end() || it->second.Group != entry.Group || it->second.Time != entry.Time) return false;
    outgoingTable().erase(it);
  }
  logger::Warn("putting %s dropped: its local copy %s is gone", id, entry.Time);
  message::Message probe;
  probe.ID = id;
  probe.Group = entry.Group;
  probe.Sender = currentUser();
  if (storage::SafeComponent(id) && !message::CheckIdOwner(probe)) {
    for (const std::string& name : {id, id + ".thumbnail"}) {
      (void)::unlink((message::Root() + entry.Group + "/" + name).c_str());
    }
  }
  return true;
}

}  // namespace

void unserializePutting() {
  gob::PuttingTable loaded;
  if (Error err = storage::Unserialize(kPuttingFile, &loaded)) {
    logger::Warn("unserialize putting fail %v", err);
    return;
  }
  logger::Info("unserialize putting %v", TableText(loaded));
  OutgoingTable fromFile;
  {
    std::lock_guard<std::mutex> hold(tableMu());
    for (auto& [id, entry] : loaded) {
      if (!entry) continue;
      entry->State = kPuttingFailed;
      if (!outgoingTable().count(id)) fromFile.emplace(id, *entry);
      outgoingTable().insert_or_assign(id, std::move(*entry));
    }
  }
  bool dropped = false;
  for (const auto& [id, entry] : fromFile) dropped = dropWithoutCopy(id, entry) || dropped;
  if (dropped) serializePutting();
}

namespace {

// Whether the store refused the local copy by its rules, not for want of
// disk: the message is still sent, as the receivers judge it themselves.
bool refusedByRule(const Error& err, const message::Message& record) {
  return err.text() == message::kNotMessageOwner || static_cast<bool>(message::CheckPaths(record));
}

}  // namespace

void forgetOutgoing() {
  std::lock_guard<std::mutex> hold(tableMu());
  outgoingTable().clear();
}

Entered addPutting(message::Message& record) {
  // The entry and the copy go to the table and root of the send's session.
  SessionHold held;
  if (!held) return {"", failure(kServeFailure, kSessionEnded)};
  {
    std::lock_guard<std::mutex> hold(tableMu());
    if (outgoingTable().count(record.ID)) return {};
  }
  record.Sender = currentUser();
  record.Time = newTime();
  auto [packet, packErr] = message::Pack(record);
  if (packErr) packet.clear();
  {
    std::lock_guard<std::mutex> hold(tableMu());
    outgoingTable().insert_or_assign(record.ID,
                                     putting{record.Group, std::to_string(record.Time), kPuttingSending});
  }
  Error err = commitTable();
  // A record that cannot be packed has no copy to write; its sender fails
  // with the packing error, the entry staying as before.
  if (!err && packErr) return {};
  if (!err) {
    sendStep("entered");
    err = message::Write(packet, record);
    if (err && refusedByRule(err, record)) err = Error();
  }
  if (err) {
    logger::Warn("write putting message %s err %v", record.ID, err);
    (void)getPutting(record.ID);
    return {"", failure(kStoreFailure, "write message err " + err.text())};
  }
  sendStep("stored");
  return {std::move(packet), ""};
}

void sendStep(const char* step) {
  std::function<void(const char*)> hook;
  {
    std::lock_guard<std::mutex> hold(stepHook().mu);
    hook = stepHook().hook;
  }
  if (hook) hook(step);
}

void setPuttingState(const std::string& id, int64_t state) {
  SessionHold held;  // the table is that of the current session
  if (!held) return;
  {
    std::lock_guard<std::mutex> hold(tableMu());
    auto it = outgoingTable().find(id);
    if (it == outgoingTable().end() || it->second.State == state) return;
    it->second.State = state;
  }
  serializePutting();
}

int64_t isPutting(const std::string& id) {
  std::lock_guard<std::mutex> hold(tableMu());
  auto it = outgoingTable().find(id);
  return it == outgoingTable().end() ? kPuttingNone : it->second.State;
}

namespace {

// Takes the entry of id out when there is one of group (of any group when
// group is null) and persists.
std::optional<putting> takeEntry(const std::string& id, const std::string* group) {
  std::optional<putting> entry;
  SessionHold held;
  if (!held) return entry;
  {
    std::lock_guard<std::mutex> hold(tableMu());
    auto it = outgoingTable().find(id);
    if (it == outgoingTable().end()) return entry;
    if (group && it->second.Group != *group) return entry;
    entry = std::move(it->second);
    outgoingTable().erase(it);
  }
  serializePutting();
  return entry;
}

}  // namespace

std::optional<putting> getPutting(const std::string& id) { return takeEntry(id, nullptr); }

std::optional<putting> getPutting(const std::string& id, const std::string& group) {
  return takeEntry(id, &group);
}

OutgoingTable snapshotPutting() {
  std::lock_guard<std::mutex> hold(tableMu());
  return outgoingTable();
}

void serializePutting() { (void)commitTable(); }

namespace {

Error commitTable() {
  // Group commit: a caller returns once a write that began after its call
  // has ended. One caller writes at a time; those that arrive meanwhile wait
  // and are all covered by the next write, which encodes the table after
  // their changes. So every change is on disk when its call returns, and a
  // burst of changes costs two writes, not one each.
  // Held throughout: the table is written to the root of its session.
  SessionHold held;
  if (!held) return Error::New(kSessionEnded);
  Commit& c = commit();
  std::unique_lock<std::mutex> hold(c.mu);
  const uint64_t mine = ++c.asked;
  while (c.written < mine) {
    if (c.writing) {
      c.done.wait(hold);
      continue;
    }
    std::function<void()> hook = c.hookForTesting;  // before the mark: a fault here holds nothing
    c.writing = true;
    const uint64_t covers = c.asked;
    hold.unlock();
    // A fault in the write (an allocation) reaches the caller; the mark goes
    // with it and a waiter writes instead.
    WritingMark mark(c, hold);
    Error err = WriteTable(hook);
    mark.Covered(covers, std::move(err));
  }
  return c.lastError;
}

}  // namespace

SendClaim::SendClaim(std::string id, bool resendAfter) : id_(std::move(id)) {
  std::lock_guard<std::mutex> hold(claims().mu);
  auto [it, added] = claims().held.emplace(id_, false);
  held_ = added;
  if (!added && resendAfter) it->second = true;
}

SendClaim::~SendClaim() {
  if (!held_) return;
  bool resend;
  {
    std::lock_guard<std::mutex> hold(claims().mu);
    auto it = claims().held.find(id_);
    resend = it->second;
    claims().held.erase(it);
  }
  // A fault starting it must not leave the destructor.
  if (resend) logger::Recover([this] { ReSend(id_); });
}

namespace {

// resendOutgoing up to its "put" tries.
Prepared prepareResend(const std::string& id) {
  // While another task sends it, the re-send waits for that task's end and
  // then finds the entry as that task left it.
  auto claim = std::make_shared<SendClaim>(id, /*resendAfter=*/true);
  if (!claim->held()) return Prepared::Ended("");
  // The entry and its copy are those of the re-send's session.
  SessionHold held;
  if (!held) return Prepared::Ended("");
  putting entry;
  {
    std::lock_guard<std::mutex> hold(tableMu());
    auto it = outgoingTable().find(id);
    if (it == outgoingTable().end()) return Prepared::Ended("");
    // Sending with no task holding the claim: posted, waiting to be seen
    // back. Sending it again would show it twice.
    if (it->second.State == kPuttingSending) return Prepared::Ended("");
    entry = it->second;
  }
  // The local copy moves to the new time with the new time packed in it, so
  // that a later rewrite of it (Meta) lands on the same file. The entry
  // follows it; a process killed between the two leaves the entry naming
  // the old time, which findCopy sees past.
  const std::string copy = findCopy(id, entry).name;
  if (copy.empty()) return Prepared::Ended("");
  auto [record, err] = message::Move(entry.Group, copy, newTime());
  if (err) return Prepared::Ended("");
  sendStep("moved");
  std::string name = std::to_string(record.Time);
  auto [packet, packErr] = message::Pack(record);
  {
    std::lock_guard<std::mutex> hold(tableMu());
    auto it = outgoingTable().find(id);
    if (it == outgoingTable().end()) return Prepared::Ended("");  // came back meanwhile
    it->second.Time = name;
    it->second.State = kPuttingSending;
  }
  serializePutting();

  uncancel(entry.Group, id);
  uncancel(entry.Group, id + ".thumbnail");
  auto gate = std::make_shared<UploadGate>();
  ResumeUploads(entry.Group, id, gate);
  return Prepared::AfterUploads(gate, id, [id, gate, claim, group = entry.Group, record = std::move(record),
                                       packet = std::move(packet), packed = !packErr]() mutable {
    if (canceled(group, id)) return Prepared::Ended("");
    if (gate->Failed()) {
      setPuttingState(id, kPuttingFailed);
      return Prepared::Ended("");
    }
    Prepared send = packed ? Prepared::ToSend(group, id, std::move(packet)) : packFor(record);
    send.claim = std::move(claim);
    return send;
  });
}

// A re-send keeps no result.
std::shared_ptr<SendingTask> resendTask(const std::string& id) {
  return std::make_shared<SendingTask>([id] { return prepareResend(id); }, [](std::string) {});
}

}  // namespace

void ReSend(const std::string& id) { runSteps(resendTask(id)); }

void resendOutgoing(const std::string& id) { runStepsHere(*resendTask(id)); }

namespace internal {
void SetPuttingWriteHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(commit().mu);
  commit().hookForTesting = std::move(hook);
}

void SetSendStepHookForTesting(std::function<void(const char* step)> hook) {
  std::lock_guard<std::mutex> hold(stepHook().mu);
  stepHook().hook = std::move(hook);
}

void ResetPuttingForTesting() { forgetOutgoing(); }
}  // namespace internal

}  // namespace sdk
