#include "sdk/collection/note.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/crypto/base64.h"
#include "common/crypto/ecc.h"
#include "common/crypto/key.h"
#include "common/crypto/xor.h"
#include "common/io/io.h"
#include "common/logger/logger.h"
#include "common/message/encrypt.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "common/storage/atomic_file.h"
#include "common/storage/file_util.h"
#include "common/storage/path_check.h"
#include "common/storage/storage.h"
#include "common/storage/unique_fd.h"
#include "sdk/collection/listing_page.h"
#include "sdk/collection/name_lock.h"
#include "sdk/collection/note_sync.h"
#include "sdk/search.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "sdk/transport/json.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

constexpr char kOffline[] = ".offline";
constexpr size_t kNoteKeyLength = 1024;

}  // namespace

Result<std::string> FileContent::ReadAt(int64_t offset, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_, out.data() + got, n - got, offset + static_cast<int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return {"", Error::New(std::string("read: ") + std::strerror(errno))};
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return {std::move(out), {}};
}

namespace {

class StringContent final : public NoteContent {
 public:
  explicit StringContent(std::string_view bytes) : bytes_(bytes) {}
  Result<std::string> ReadAt(int64_t offset, size_t n) override {
    if (offset >= static_cast<int64_t>(bytes_.size())) return {"", {}};
    return {std::string(bytes_.substr(static_cast<size_t>(offset), n)), {}};
  }

 private:
  std::string_view bytes_;
};

// XOR of bytes with the key repeated from the start; an empty key gives "".
std::string scramble(std::string_view bytes, const std::string& key) {
  io::StringReader in(bytes);
  io::StringWriter out;
  if (crypto::Xor(in, out, key)) return "";
  return out.str();
}

// The content as the whole new file at path.
Error writeContent(const std::string& path, NoteContent& content) {
  storage::AtomicFile file(path);
  if (Error err = file.Open()) return err;
  for (int64_t offset = 0;;) {
    auto [piece, err] = content.ReadAt(offset, kPieceSize);
    if (err) return err;
    if (piece.empty()) break;
    if (Error werr = file.Write(piece)) return werr;
    offset += static_cast<int64_t>(piece.size());
  }
  return file.Commit();
}

// Keeps the note as its offline copies, then drops its other local files.
// On a failure the earlier files stay: they may be the only copy left.
Error keepOffline(const std::string& dir, const message::Message& envelope, const std::string& packet,
                  NoteContent& content) {
  const std::string name = std::to_string(envelope.Time);
  SessionHold held;  // the copies go to the root of the note's session only
  if (!held) return Error::New(kSessionEnded);
  Error err = writeContent(dir + envelope.ID + kOffline, content);
  if (!err) err = storage::ReplaceFile(dir + name + kOffline, packet);
  if (err) {
    logger::Warn("note %s offline copy err %v", name, err);
    return err;
  }
  removeNoteAll(dir, name, envelope.ID, {name + kOffline, envelope.ID + kOffline});
  return {};
}

// Encrypts body (its JSON text and a newline) for the user alone as the
// envelope's body; "" or a failure result (1601, 1401).
std::string sealBody(const nlohmann::json& body, message::Message& envelope) {
  const std::string user = currentUser();
  auto [publicKey, keyErr] = crypto::EccPublic(crypto::KeyPrefix() + user);
  if (keyErr) return failure(kEncryptFailure, keyErr.text());
  auto [text, jsonErr] = WriteJSON(body);
  if (jsonErr) return failure(kJSONFailure, jsonErr.text());
  text.push_back('\n');
  if (Error err = message::Encrypt({{user, publicKey}}, text, envelope)) return failure(kEncryptFailure, err.text());
  return "";
}

// Whether entry is name itself or name followed by "." and more.
bool named(std::string_view entry, std::string_view name) {
  return !name.empty() && entry.substr(0, name.size()) == name &&
         (entry.size() == name.size() || entry[name.size()] == '.');
}

// The decrypted body of m for the user with its "key" text.
std::optional<std::pair<nlohmann::json, std::string>> keyOf(message::Message& m) {
  if (message::Decrypt(currentUser(), userSecret(), m)) return std::nullopt;
  auto body = message::GetBody(m, currentUser());
  if (!body) return std::nullopt;
  auto key = body->find("key");
  if (key == body->end() || !key->is_string()) return std::nullopt;
  std::string text = key->get<std::string>();
  return std::make_pair(std::move(*body), std::move(text));
}

// Whether content of length bytes is the one body describes: its "size",
// when it states one, is that length. A server that cut or left out a piece
// (or another device's edit half fetched) gives content of another length,
// which is not handed out as the note.
// The "size" a decoded body states (its numbers may be read as doubles);
// none when it states no number, -1 for one that no length can be.
std::optional<int64_t> sizeOf(const nlohmann::json& body) {
  auto size = body.find("size");
  if (size == body.end()) return std::nullopt;
  if (size->is_number_integer()) return size->get<int64_t>();
  if (!size->is_number_float()) return std::nullopt;
  const double value = size->get<double>();
  if (!(value >= 0 && value < 9.0e18) || value != static_cast<double>(static_cast<int64_t>(value))) {
    return -1;  // no length a content can have
  }
  return static_cast<int64_t>(value);
}

bool matchesSize(const nlohmann::json& body, size_t length) {
  std::optional<int64_t> size = sizeOf(body);
  return !size || *size == static_cast<int64_t>(length);
}

}  // namespace

std::optional<int64_t> statedSize(const message::Message& envelope) {
  message::Message copy = envelope;
  auto found = keyOf(copy);
  return found ? sizeOf(found->first) : std::nullopt;
}

int64_t piecesSize(const std::string& dir, const std::string& id) {
  int64_t total = 0;
  for (const std::string& piece : notePieces(dir, id)) {
    struct stat st;
    if (endsWith(piece, kOffline) || ::stat((dir + piece).c_str(), &st) != 0) continue;
    total += static_cast<int64_t>(st.st_size);
  }
  return total;
}

bool isNoteName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isNoteIdName(std::string_view id) {
  return storage::SafeComponent(id) && id != "times" && !isNoteName(id.substr(0, id.find('.')));
}

bool isEnvelopeName(std::string_view entry) {
  const size_t dot = entry.find('.');
  return dot != std::string_view::npos && isNoteName(entry.substr(0, dot)) && isNoteName(entry.substr(dot + 1));
}

namespace {

// A wait that has already happened: the steps after it go on in the
// background (runFirstStepHere).
Wait goOn() {
  return Wait([](const std::function<void()>&) { return true; });
}

// Work on one note that takes turns with the other saves, resends and
// removals of the note (nameTurns): it waits for each turn as a step,
// holding no thread meanwhile, and done gets its result.
class NoteWork : public SteppedTask {
 public:
  explicit NoteWork(std::function<void(std::string)> done) : done_(std::move(done)) {}
  // A turn that came but cannot be taken up (no thread for it) ends the work.
  void Abandon(std::string_view why) override {
    End(failure(kStoreFailure, "note work not continued: " + std::string(why)));
  }

 protected:
  // Lets go of the turn held, if any, and waits for the one on dir + name.
  Wait TurnOn(const std::string& dir, const std::string& name) {
    turn_.reset();
    turn_.emplace(nameTurns(), dir + name);
    return turn_->Ask();
  }
  bool holdsTurn() const { return turn_.has_value(); }
  std::nullopt_t End(std::string result) {
    turn_.reset();
    if (auto done = std::move(done_)) done(std::move(result));
    return std::nullopt;
  }

 private:
  std::function<void(std::string)> done_;
  std::optional<Turn> turn_;
};

// A save: an edit reads the version it changes in the turn of its name;
// the envelope goes to the server in the turn of its time.
class NoteSave final : public NoteWork {
 public:
  NoteSave(std::string collection, std::string subject, std::string preview, std::string content, std::string name,
           std::function<void(std::string)> done)
      : NoteWork(std::move(done)),
        collection_(std::move(collection)),
        subject_(std::move(subject)),
        preview_(std::move(preview)),
        content_(std::move(content)),
        name_(std::move(name)) {}

  std::optional<Wait> Step() override {
    switch (stage_) {
      case Stage::kStart: {
        auto [dir, err] = collectionDir(kNoteKind, collection_);
        if (err) return End(failure(kStoreFailure, err.text()));
        dir_ = dir;
        stage_ = Stage::kSeal;
        return name_.empty() ? goOn() : TurnOn(dir_, name_);
      }
      case Stage::kSeal: {
        if (std::string err = Seal(); !err.empty()) return End(std::move(err));
        stage_ = Stage::kPut;
        const std::string time = std::to_string(envelope_.Time);
        if (!holdsTurn() || time != name_) return TurnOn(dir_, time);
        [[fallthrough]];
      }
      case Stage::kPut:
        break;
    }
    std::string scrambled = scramble(content_, key_);
    StringContent source(scrambled);
    auto [reply, ok] = putNoteToServer(dir_, collection_, envelope_, source, false);
    if (!ok) return End(std::move(reply));
    return End(map2string({{"code", 0}, {"data", {{"id", envelope_.ID}, {"time", envelope_.Time}}}}));
  }

 private:
  // The envelope of the new version: the stored one's, or a new one.
  std::string Seal() {
    nlohmann::json body;
    if (auto found = getKey(dir_, name_)) {
      envelope_ = std::move(found->envelope);
      body = std::move(found->body);
      key_ = std::move(found->key);
    } else {
      envelope_.ID = newTaskId();
      envelope_.Sender = currentUser();
      envelope_.Genre = "note";
      int64_t time = 0;
      envelope_.Time = parseDecimal(name_, &time) && time > 0 ? time : message::NewTime();
      body = nlohmann::json::object();
    }
    if (key_.empty()) {  // a new note, or one whose key is no use: a fresh key
      key_ = crypto::Key(kNoteKeyLength);
      body["key"] = key_;
    }
    body["subject"] = subject_;
    body["preview"] = preview_;
    body["size"] = content_.size();
    return sealBody(body, envelope_);
  }

  enum class Stage { kStart, kSeal, kPut };
  const std::string collection_, subject_, preview_, content_, name_;
  Stage stage_ = Stage::kStart;
  std::string dir_, key_;
  message::Message envelope_;
};

// A removal: in the note's turn, so that a save or resend under way ends
// first and the removal is the last word on the server.
class NoteRemoval final : public NoteWork {
 public:
  NoteRemoval(std::string collection, std::string id, std::string time, std::function<void(std::string)> done)
      : NoteWork(std::move(done)), collection_(std::move(collection)), id_(std::move(id)), time_(std::move(time)) {}

  std::optional<Wait> Step() override {
    if (!started_) {
      started_ = true;
      auto [dir, err] = collectionDir(kNoteKind, collection_);
      if (err || !storage::SafeComponent(time_)) return goOn();
      dir_ = dir;
      return TurnOn(dir_, time_);
    }
    const bool local = !dir_.empty();
    const std::string marker = time_ + ".remove";
    // The marker is written first: from now until the server confirms, a
    // restart finds the removal pending.
    if (local) {
      SessionHold held;
      if (!held) return End(failure(kServeFailure, kSessionEnded));
      (void)storage::ReplaceFile(dir_ + marker, id_);
    }
    std::string reply = serveString(
        "note.remove", {{"token", sessionToken()}, {"parallel", collection_}, {"id", id_}, {"time", time_}});
    SessionHold held;
    // The session ended meanwhile: the local files and the marker stay for
    // its next synchronisation, which removes the note again.
    if (!held) return End(failure(kServeFailure, kSessionEnded));
    if (local) {
      removeNoteAll(dir_, time_, isNoteIdName(id_) ? id_ : "", {marker});
      storage::RemoveTimes(dir_, time_);
      if (confirmed(reply)) ::unlink((dir_ + marker).c_str());
    }
    return End(std::move(reply));
  }

 private:
  const std::string collection_, id_, time_;
  bool started_ = false;
  std::string dir_;  // empty: nothing local to remove
};

// Starts work whose first step asks for its turn: asked here, so that the
// turns of one note come in the order the calls were made. The result goes
// under a new task identifier, which is returned.
std::string startNoteWork(const std::function<std::shared_ptr<NoteWork>(std::function<void(std::string)>)>& make) {
  std::string id = newTaskId();
  std::shared_ptr<NoteWork> work = make([id](std::string result) { async(id, std::move(result)); });
  runFirstStepHere(std::move(work));
  return id;
}

}  // namespace

std::string PutNote(const std::string& collection, const std::string& subject, const std::string& preview,
                    const std::string& content, const std::string& name) {
  return startNoteWork([&](std::function<void(std::string)> done) {
    return std::make_shared<NoteSave>(collection, subject, preview, content, name, std::move(done));
  });
}

std::pair<std::string, bool> putNoteToServer(const std::string& dir, const std::string& collection,
                                             const message::Message& envelope, NoteContent& content,
                                             bool keptOffline) {
  auto [packet, packErr] = message::Pack(envelope);
  if (packErr) return {failure(kPackFailure, packErr.text()), false};
  const std::string name = std::to_string(envelope.Time);
  // Kept before the first request, so that nothing the server holds only in
  // part is the note's one copy.
  Error keepErr = keptOffline ? Error() : keepOffline(dir, envelope, packet, content);
  auto refused = [&](std::string reply) -> std::pair<std::string, bool> {
    if (keepErr) return {failure(kStoreFailure, "note not kept offline: " + keepErr.text()), false};
    SessionHold held;
    if (held) storage::UpdateTimes(dir, name, false);
    return {std::move(reply), false};
  };
  std::string reply = serveString(
      "note.put",
      {{"token", sessionToken()}, {"parallel", collection}, {"message", crypto::Base64Encode(packet)}});
  if (!isSuccess(reply)) return refused(std::move(reply));
  for (int64_t i = 0;; ++i) {
    auto [piece, readErr] = content.ReadAt(i * kPieceSize, kPieceSize);
    if (readErr) return {failure(kNoteContentFailure, "read note content err " + readErr.text()), false};
    if (piece.empty()) break;
    reply = serveString("note.upload", {{"token", sessionToken()},
                                        {"parallel", collection},
                                        {"name", envelope.ID + "." + std::to_string(kFirstPiece + i)},
                                        {"data", crypto::Base64Encode(piece)}});
    if (!isSuccess(reply)) return refused(std::move(reply));
    if (static_cast<int64_t>(piece.size()) < kPieceSize) break;
  }
  // The server has it all: the copies go, and its files come back with the
  // next synchronisation.
  removeNoteAll(dir, name, envelope.ID);
  return {"", true};
}

std::pair<std::string, TimesCache::Records> getNotePathTimes(const std::string& collection) {
  auto [dir, err] = collectionDir(kNoteKind, collection);
  if (err) return {"", std::make_shared<const std::vector<storage::TimesRecord>>()};
  return {dir, noteTimes().Get(collection, dir)};
}

std::string GetNote(const std::string& collection, const std::string& before, const std::string& size,
                    const std::string& word) {
  requestSync(kNoteKind);
  ListingPage page(before, size, word);
  nlohmann::json times = nlohmann::json::object();
  auto [dir, records] = getNotePathTimes(collection);
  for (const storage::TimesRecord& record : *records) {
    if (record.size() != 2 || !page.Before(record[1])) continue;
    const std::string& name = record[0];
    std::string file = name + kOffline;
    if (dir.empty() || !storage::SafeComponent(file)) continue;
    if (!storage::Exists(dir + file)) {
      file = name + "." + record[1];
      if (!storage::SafeComponent(file) || !storage::Exists(dir + file)) continue;
    }
    if (page.CountUnread("", dir + file)) continue;
    auto [m, err] = message::Read(dir + file);
    if (err) continue;
    if (page.Offer(m, dir)) times[name] = record[1];
  }
  return map2string({{"code", 0}, {"data", std::move(page.data())}, {"count", page.count()},
                     {"times", std::move(times)}});
}

std::optional<NoteKey> getKey(const std::string& dir, const std::string& name) {
  if (name.empty() || dir.empty()) return std::nullopt;
  std::vector<std::string> names;
  if (!listDir(dir, &names)) return std::nullopt;
  const std::string prefix = name + ".";
  for (const std::string& entry : names) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    auto [m, err] = message::Read(dir + entry);
    if (err) continue;  // not an envelope (a marker, a piece): the next one
    // The id names the content's files: one from the server that is no
    // single safe file name, or names other files of ours, makes no
    // envelope of ours.
    if (!isNoteIdName(m.ID)) continue;
    auto found = keyOf(m);
    if (!found) continue;
    return NoteKey{std::move(m), std::move(found->first), std::move(found->second), entry};
  }
  return std::nullopt;
}

std::vector<std::string> notePieces(const std::string& dir, const std::string& id) {
  std::vector<std::string> names, pieces;
  if (id.empty() || !listDir(dir, &names)) return pieces;
  std::vector<std::pair<std::string, std::string>> numbered;  // number, name
  bool offline = false;
  for (const std::string& entry : names) {
    if (entry.size() <= id.size() + 1 || entry.compare(0, id.size(), id) != 0 || entry[id.size()] != '.') continue;
    std::string_view suffix = std::string_view(entry).substr(id.size() + 1);
    if (isNoteName(suffix)) {  // a piece number
      numbered.emplace_back(std::string(suffix), entry);
    } else if (suffix == "offline") {
      offline = true;
    }
  }
  // Numeric order: the shorter number first, then byte-wise.
  std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
  });
  for (auto& [number, entry] : numbered) pieces.push_back(std::move(entry));
  if (pieces.empty() && offline) pieces.push_back(id + kOffline);
  return pieces;
}

std::string GetNoteContent(const std::string& collection, const std::string& name) {
  auto [dir, err] = collectionDir(kNoteKind, collection);
  if (err) return "";
  auto note = getKey(dir, name);
  if (!note) return "";
  // The content of the version whose envelope is in use.
  std::vector<std::string> pieces = endsWith(note->file, kOffline)
                                        ? std::vector<std::string>{note->envelope.ID + kOffline}
                                        : notePieces(dir, note->envelope.ID);
  if (pieces.empty()) return "";
  std::string joined;
  for (const std::string& piece : pieces) {
    std::string bytes;
    if (!storage::ReadFileInto(dir + piece, &bytes)) joined += bytes;  // an unreadable piece is skipped
  }
  if (!matchesSize(note->body, joined.size())) return "";
  return scramble(joined, note->key);
}

std::string GetNoteMessageContent(const std::string& group, const std::string& name) {
  const std::string root = message::Root();
  if (root.empty() || !storage::SafeComponent(group) || !storage::SafeComponent(name)) return "";
  const std::string dir = root + group + "/";
  auto [m, err] = message::Read(dir + name);
  if (err) return "";
  auto found = keyOf(m);
  if (!found || !storage::SafeComponent(m.ID)) return "";
  // Read only: an attachment not downloaded yet gives no content and no file.
  std::string bytes;
  if (storage::ReadFileInto(dir + m.ID, &bytes) || !matchesSize(found->first, bytes.size())) return "";
  return scramble(bytes, found->second);
}

std::string RemoveNote(const std::string& collection, const std::string& id, const std::string& time) {
  return startNoteWork([&](std::function<void(std::string)> done) {
    return std::make_shared<NoteRemoval>(collection, id, time, std::move(done));
  });
}

std::string removeNote(const std::string& collection, const std::string& id, const std::string& time) {
  std::string reply;
  NoteRemoval removal(collection, id, time, [&](std::string result) { reply = std::move(result); });
  runStepsHere(removal);
  return reply;
}

void removeNoteAll(const std::string& dir, const std::string& name, const std::string& id,
                   const std::set<std::string>& keep) {
  SessionHold held;  // work of an ended session removes nothing
  if (!held) return;
  std::vector<std::string> names;
  if (!listDir(dir, &names)) return;
  for (const std::string& entry : names) {
    if ((named(entry, name) || named(entry, id)) && !keep.count(entry)) ::unlink((dir + entry).c_str());
  }
}

bool resendContentCopy(const std::string& dir, const std::string& collection, const std::string& id) {
  std::vector<std::string> names;
  if (id.empty() || !listDir(dir, &names)) return false;
  for (const std::string& entry : names) {
    if (!isEnvelopeName(entry)) continue;
    const size_t dot = entry.find('.');
    auto [m, err] = message::Read(dir + entry);
    if (err || m.ID != id) continue;
    const std::string name = entry.substr(0, dot);
    NameLock lock(dir, name);
    // A save may have kept the note meanwhile, its envelope copy with it.
    if (storage::Exists(dir + name + kOffline)) return true;
    storage::UniqueFd fd(::open((dir + id + kOffline).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return true;  // sent meanwhile
    auto note = getKey(dir, name);
    if (!note || note->envelope.ID != id) return false;
    note->body["size"] = static_cast<int64_t>(st.st_size);
    if (!sealBody(note->body, note->envelope).empty()) return false;
    FileContent content(fd.get());
    putNoteToServer(dir, collection, note->envelope, content, false);
    return true;
  }
  return false;
}

bool sizeByContent(message::Message& envelope, int fd, bool* changed) {
  *changed = false;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  message::Message copy = envelope;
  auto found = keyOf(copy);
  if (!found) return true;  // no body of ours to correct: sent as it is
  nlohmann::json& body = found->first;
  const int64_t size = static_cast<int64_t>(st.st_size);
  auto listed = body.find("size");
  if (listed != body.end() && listed->is_number_integer() && listed->get<int64_t>() == size) return true;
  body["size"] = size;
  if (!sealBody(body, envelope).empty()) return false;
  *changed = true;
  return true;
}

void installNoteSearch() { setNoteContentLookups(GetNoteMessageContent, GetNoteContent); }

}  // namespace sdk
