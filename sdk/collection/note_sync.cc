#include "sdk/collection/note_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "common/crypto/base64.h"
#include "common/logger/logger.h"
#include "common/no_destructor.h"
#include "common/message/encrypt.h"
#include "common/message/store_read.h"
#include "common/storage/file_util.h"
#include "common/storage/times.h"
#include "common/storage/unique_fd.h"
#include "sdk/collection/collection.h"
#include "sdk/collection/note.h"
#include "sdk/collection/name_lock.h"
#include "sdk/putting.h"
#include "sdk/send.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "sdk/transport/json.h"

namespace sdk {

namespace {

constexpr std::string_view kOfflineSuffix = ".offline";
constexpr std::string_view kRemoveSuffix = ".remove";

SyncFlag& noteSyncing() {
  static auto* flag = new SyncFlag;  // never destroyed: a synchronisation may run at exit
  return *flag;
}

std::string baseName(const std::string& entry) { return entry.substr(0, entry.rfind('.')); }

// Fetches that failed at the synchronisations of one collection's listing.
// A listing that does not match what the server serves (a file listed
// longer than it is, a note whose pieces do not add up to its "size") would
// otherwise be asked for again at every synchronisation, for ever: a name
// that failed kNoteFetchTries synchronisations of the same listing is not
// asked for again until the listing changes (or the process restarts).
class FetchFailures {
 public:
  // Starts a synchronisation of dir with list; the failures of an earlier
  // listing of dir are forgotten.
  void Begin(const std::string& dir, std::string_view list) {
    std::lock_guard lock(mu_);
    Listing& listing = byDir_[dir];
    const size_t hash = std::hash<std::string_view>()(list);
    if (listing.hash != hash) listing = Listing{hash, {}};
  }
  bool GivenUp(const std::string& dir, const std::string& name, int64_t size) {
    std::lock_guard lock(mu_);
    auto listing = byDir_.find(dir);
    if (listing == byDir_.end()) return false;
    auto it = listing->second.failures.find(key(name, size));
    return it != listing->second.failures.end() && it->second >= kNoteFetchTries;
  }
  void Record(const std::string& dir, const std::string& name, int64_t size, bool ok) {
    std::lock_guard lock(mu_);
    auto& failures = byDir_[dir].failures;
    if (ok) {
      failures.erase(key(name, size));
    } else {
      ++failures[key(name, size)];
    }
  }

 private:
  static std::string key(const std::string& name, int64_t size) { return name + ":" + std::to_string(size); }
  struct Listing {
    size_t hash = 0;
    std::map<std::string, int> failures;  // name:size -> failed synchronisations
  };
  std::mutex mu_;
  std::map<std::string, Listing> byDir_;
};

FetchFailures& fetchFailures() {
  static auto* failures = new FetchFailures;  // never destroyed: a synchronisation may run at exit
  return *failures;
}

// syncFile for notes, unless the listed name failed too often (see
// FetchFailures).
bool fetchNoteFile(const std::string& collection, const std::string& dir, const std::string& name, int64_t size,
                   const std::function<bool(const std::string&)>& ready = nullptr) {
  if (size == -1) return true;
  if (fetchFailures().GivenUp(dir, name, size)) return false;
  const bool ok = syncFile("note.download", collection, dir, name, size, ready);
  fetchFailures().Record(dir, name, size, ok);
  return ok;
}

// Whether an offline envelope copy in names is one of note id.
bool hasEnvelopeCopy(const std::string& dir, const std::vector<std::string>& names, const std::string& id) {
  for (const std::string& name : names) {
    if (!endsWith(name, kOfflineSuffix)) continue;
    auto [m, err] = message::Read(dir + name);
    if (!err && m.ID == id) return true;
  }
  return false;
}

// A content copy that no envelope copy names: sent with the envelope the
// server holds, or reported once when there is none (its key is lost).
void resendOrReportContentCopy(const std::string& collection, const std::string& dir, const std::string& entry) {
  std::vector<std::string> names;
  if (!listDir(dir, &names) || !std::binary_search(names.begin(), names.end(), entry)) return;
  const std::string id = baseName(entry);
  if (hasEnvelopeCopy(dir, names, id) || resendContentCopy(dir, collection, id)) return;
  static NoDestructor<std::mutex> mu;
  static NoDestructor<std::set<std::string>> reported;
  std::lock_guard lock(*mu);
  if (reported->insert(dir + entry).second) logger::Warn("note content copy %s has no envelope", entry);
}

// Sends the offline note whose envelope is the entry again, when that is
// still the newest version: saves of the note wait meanwhile.
void resend(const std::string& collection, const std::string& dir, const std::string& entry) {
  const std::string name = baseName(entry);
  if (!isNoteName(name)) {
    resendOrReportContentCopy(collection, dir, entry);
    return;
  }
  NameLock lock(dir, name);
  auto [envelope, err] = message::Read(dir + entry);
  // Only an envelope named by its own time, whose id can name its files.
  if (err || std::to_string(envelope.Time) != name || !isNoteIdName(envelope.ID)) return;
  storage::UniqueFd fd(::open((dir + envelope.ID + std::string(kOfflineSuffix)).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return;
  bool resized = false;
  if (!sizeByContent(envelope, fd.get(), &resized)) return;
  FileContent content(fd.get());
  putNoteToServer(dir, collection, envelope, content, !resized);  // a resized envelope is kept anew
}

// Fetches the names of table that are not present (size -1), envelopes
// first. A note whose envelope is new had its content changed, so its
// listed pieces are fetched again even when present, and the envelope takes
// its name only once they all came and add up to the "size" it states:
// after a failed piece, a piece cut or left out of the listing, or a kill,
// the envelope is still absent, and a later synchronisation fetches both
// again (see FetchFailures).
void fetchListed(const std::string& collection, const std::string& dir, const RemoteTable& table,
                 const RemoteTable& listed) {
  std::set<std::string> fetched;  // pieces fetched with their envelope
  auto fetchPieces = [&](const std::string& temp) {
    auto [envelope, err] = message::Read(temp);
    if (err) return true;
    const std::string prefix = envelope.ID + ".";
    bool complete = true;
    for (auto it = listed.lower_bound(prefix); it != listed.end() && it->first.starts_with(prefix); ++it) {
      if (isEnvelopeName(it->first) || !fetched.insert(it->first).second) continue;
      complete = fetchNoteFile(collection, dir, it->first, it->second) && complete;
    }
    if (!complete) return false;
    std::optional<int64_t> size = statedSize(envelope);
    return !size || *size == piecesSize(dir, envelope.ID);
  };
  for (const auto& [name, size] : table) {
    if (isEnvelopeName(name)) fetchNoteFile(collection, dir, name, size, fetchPieces);
  }
  for (const auto& [name, size] : table) {
    if (!isEnvelopeName(name) && !fetched.count(name)) syncNoteFile(collection, dir, name, size);
  }
}

bool syncCollection(const std::string& collection, const std::string& list) {
  RemoteTable table = parseList(list);
  const RemoteTable listed = table;  // the sizes, also of the names present
  auto [dir, err] = collectionDir(kNoteKind, collection);
  if (err || storage::MkdirAll(dir)) return false;
  fetchFailures().Begin(dir, list);

  int64_t timesSize = 0;
  std::vector<std::string> names;
  if (listDir(dir, &names)) {
    for (const std::string& name : names) {
      auto it = table.find(name);
      if (it != table.end()) {
        if (name == "times") {
          timesSize = it->second;
          it->second = -1;  // fetched again below whatever its size
        } else {
          markPresent(dir, *it);
        }
      } else if (endsWith(name, kOfflineSuffix)) {
        resend(collection, dir, name);
      } else if (endsWith(name, kRemoveSuffix)) {
        auto [id, readErr] = storage::ReadFile(dir + name);
        if (!readErr) removeNote(collection, id, baseName(name));
      } else if (!keptBySync(name)) {
        (void)unlinkInSession(dir + name);
      }
    }
  }
  fetchListed(collection, dir, table, listed);
  syncNoteFile(collection, dir, "times", timesSize);

  // Notes the server did not take stay listed.
  std::vector<storage::TimesRecord> records = storage::ReadTimes(dir);
  if (listDir(dir, &names)) {
    for (const std::string& name : names) {
      if (!endsWith(name, kOfflineSuffix)) continue;
      std::string note = baseName(name);
      bool listed = false;
      for (const auto& record : records) listed = listed || (!record.empty() && record[0] == note);
      auto [envelope, readErr] = message::Read(dir + name);
      if (!listed && !readErr && std::to_string(envelope.Time) == note) storage::UpdateTimes(dir, note, false);
    }
  }
  noteTimes().Reload(collection, dir);
  return true;
}

}  // namespace

void syncNote() {
  auto running = noteSyncing().Start();
  if (!running) return;
  std::vector<std::string> lists;
  if (!syncLists("note.sync", &lists)) return;
  for (int c = 0; c < 2; ++c) {
    if (!syncCollection(std::to_string(c), lists[c])) return;
  }
}

void syncNoteFile(const std::string& collection, const std::string& dir, const std::string& name, int64_t size) {
  fetchNoteFile(collection, dir, name, size);
}

std::string SendNote(const std::string& group, const std::string& secret, const std::string& meta,
                     const std::string& collection, const std::string& name) {
  return startTask([=] { return sendNote(group, secret, meta, collection, name); });
}

std::string sendNote(const std::string& group, const std::string& secret, const std::string& meta,
                     const std::string& collection, const std::string& name) {
  auto [dir, dirErr] = collectionDir(kNoteKind, collection);
  std::optional<NoteKey> note;
  if (!dirErr) note = getKey(dir, name);
  if (!note) return failure(kNoNote, "no note found");
  auto [text, jsonErr] = WriteJSON(note->body);
  if (jsonErr) return failure(kJSONFailure, jsonErr.text());
  text.push_back('\n');

  message::Message m;
  m.ID = newTaskId();
  m.Group = group;
  m.Genre = "note";
  m.Secret = secret;
  m.Meta = meta;
  if (Error err = message::Encrypt(recipients(group), text, m)) return failure(kEncryptFailure, err.text());
  Entered entered = addPutting(m);
  if (!entered.failed.empty()) return entered.failed;
  std::string packet = std::move(entered.packet);
  std::string names;
  for (const std::string& piece : notePieces(dir, note->envelope.ID)) {
    if (!names.empty()) names += ',';
    names += piece;
  }
  if (packet.empty()) {
    auto [packed, packErr] = message::Pack(m);
    if (packErr) return failure(kPackFailure, packErr.text());
    packet = std::move(packed);
  }
  std::string reply = serveString("note.send", {{"token", sessionToken()},
                                                {"parallel", collection},
                                                {"names", names},
                                                {"message", crypto::Base64Encode(packet)}});
  if (!isSuccess(reply)) setPuttingState(m.ID, kPuttingFailed);
  return reply;
}

}  // namespace sdk
