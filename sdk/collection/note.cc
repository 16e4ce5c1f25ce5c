#include "sdk/collection/note.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
#include "sdk/collection/listing_page.h"
#include "sdk/collection/note_sync.h"
#include "sdk/search.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "sdk/transport/json.h"

namespace sdk {

namespace {

constexpr char kOffline[] = ".offline";
constexpr size_t kNoteKeyLength = 1024;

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

// Keeps the note as its offline copies, then drops its other local files
// and stamps the index.
void keepOffline(const std::string& dir, const message::Message& envelope, const std::string& packet,
                 NoteContent& content) {
  const std::string name = std::to_string(envelope.Time);
  Error contentErr = writeContent(dir + envelope.ID + kOffline, content);
  Error envelopeErr = storage::ReplaceFile(dir + name + kOffline, packet);
  if (contentErr || envelopeErr) {
    // The earlier files stay: they are the only copy left.
    logger::Warn("note %s offline copy err %v %v", name, contentErr, envelopeErr);
    return;
  }
  removeNoteAll(dir, name, envelope.ID, {name + kOffline, envelope.ID + kOffline});
  storage::UpdateTimes(dir, name, false);
}

bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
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

}  // namespace

std::string PutNote(const std::string& collection, const std::string& subject, const std::string& preview,
                    const std::string& content, const std::string& name) {
  return startTask([=] { return putNote(collection, subject, preview, content, name); });
}

std::string putNote(const std::string& collection, const std::string& subject, const std::string& preview,
                    const std::string& content, const std::string& name) {
  const std::string user = currentUser();
  auto [publicKey, keyErr] = crypto::EccPublic(crypto::KeyPrefix() + user);
  if (keyErr) return failure(kEncryptFailure, keyErr.text());
  auto [dir, dirErr] = collectionDir(kNoteKind, collection);
  if (dirErr) return failure(kStoreFailure, dirErr.text());

  message::Message envelope;
  nlohmann::json body;
  std::string key;
  if (auto found = getKey(dir, name)) {
    envelope = std::move(found->envelope);
    body = std::move(found->body);
    key = std::move(found->key);
  } else {
    envelope.ID = newTaskId();
    envelope.Sender = user;
    envelope.Genre = "note";
    int64_t time = 0;
    envelope.Time = parseDecimal(name, &time) && time > 0 ? time : message::NewTime();
    body = nlohmann::json::object();
  }
  if (key.empty()) {  // a new note, or one whose key is no use: a fresh key
    key = crypto::Key(kNoteKeyLength);
    body["key"] = key;
  }
  body["subject"] = subject;
  body["preview"] = preview;
  body["size"] = content.size();

  auto [text, jsonErr] = WriteJSON(body);
  if (jsonErr) return failure(kJSONFailure, jsonErr.text());
  text.push_back('\n');
  if (Error err = message::Encrypt({{user, publicKey}}, text, envelope)) {
    return failure(kEncryptFailure, err.text());
  }
  std::string scrambled = scramble(content, key);
  StringContent source(scrambled);
  auto [reply, ok] = putNoteToServer(dir, collection, envelope, source);
  if (!ok) return reply;
  return map2string({{"code", 0}, {"data", {{"id", envelope.ID}, {"time", envelope.Time}}}});
}

std::pair<std::string, bool> putNoteToServer(const std::string& dir, const std::string& collection,
                                             const message::Message& envelope, NoteContent& content) {
  auto [packet, packErr] = message::Pack(envelope);
  if (packErr) return {failure(kPackFailure, packErr.text()), false};
  std::string reply = serveString(
      "note.put",
      {{"token", sessionToken()}, {"parallel", collection}, {"message", crypto::Base64Encode(packet)}});
  if (isSuccess(reply)) {
    for (int64_t i = 0;; ++i) {
      auto [piece, readErr] = content.ReadAt(i * kPieceSize, kPieceSize);
      if (readErr) return {failure(kNoteContentFailure, "read note content err " + readErr.text()), false};
      if (piece.empty()) break;
      reply = serveString("note.upload", {{"token", sessionToken()},
                                          {"parallel", collection},
                                          {"name", envelope.ID + "." + std::to_string(kFirstPiece + i)},
                                          {"data", crypto::Base64Encode(piece)}});
      if (!isSuccess(reply)) {
        keepOffline(dir, envelope, packet, content);
        return {reply, false};
      }
      if (static_cast<int64_t>(piece.size()) < kPieceSize) break;
    }
    // The server has it all; its files come back with the next synchronisation.
    removeNoteAll(dir, std::to_string(envelope.Time), envelope.ID);
    return {"", true};
  }
  keepOffline(dir, envelope, packet, content);
  return {reply, false};
}

std::pair<std::string, TimesCache::Records> getNotePathTimes(const std::string& collection) {
  auto [dir, err] = collectionDir(kNoteKind, collection);
  if (err) return {"", std::make_shared<const std::vector<storage::TimesRecord>>()};
  return {dir, noteTimes().Get(collection, dir)};
}

std::string GetNote(const std::string& collection, const std::string& before, const std::string& size,
                    const std::string& word) {
  startBackground(syncNote);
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
    auto found = keyOf(m);
    if (!found) continue;
    return NoteKey{std::move(m), std::move(found->first), std::move(found->second)};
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
    if (isDigits(suffix)) {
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
  std::vector<std::string> pieces = notePieces(dir, note->envelope.ID);
  if (pieces.empty()) return "";
  std::string joined;
  for (const std::string& piece : pieces) {
    std::string bytes;
    if (!storage::ReadFileInto(dir + piece, &bytes)) joined += bytes;  // an unreadable piece is skipped
  }
  return scramble(joined, note->key);
}

std::string GetNoteMessageContent(const std::string& group, const std::string& name) {
  if (!storage::SafeComponent(group) || !storage::SafeComponent(name)) return "";
  auto [m, err] = message::Read(message::Root() + group + "/" + name);
  if (err) return "";
  auto found = keyOf(m);
  if (!found || !storage::SafeComponent(m.ID)) return "";
  auto [fd, fileErr] = message::File(group, m.ID);
  if (fileErr) return "";
  std::string bytes, chunk(65536, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk.data(), static_cast<size_t>(n));
  }
  return scramble(bytes, found->second);
}

std::string RemoveNote(const std::string& collection, const std::string& id, const std::string& time) {
  return startTask([=] { return removeNote(collection, id, time); });
}

std::string removeNote(const std::string& collection, const std::string& id, const std::string& time) {
  std::string reply = serveString(
      "note.remove", {{"token", sessionToken()}, {"parallel", collection}, {"id", id}, {"time", time}});
  auto [dir, err] = collectionDir(kNoteKind, collection);
  if (err || !storage::SafeComponent(time)) return reply;
  removeNoteAll(dir, time, id);
  storage::RemoveTimes(dir, time);
  const std::string marker = dir + time + ".remove";
  if (confirmed(reply)) {
    ::unlink(marker.c_str());
  } else {
    (void)storage::ReplaceFile(marker, id);
  }
  return reply;
}

void removeNoteAll(const std::string& dir, const std::string& name, const std::string& id,
                   const std::set<std::string>& keep) {
  std::vector<std::string> names;
  if (!listDir(dir, &names)) return;
  for (const std::string& entry : names) {
    if ((named(entry, name) || named(entry, id)) && !keep.count(entry)) ::unlink((dir + entry).c_str());
  }
}

void installNoteSearch() { setNoteContentLookups(GetNoteMessageContent, GetNoteContent); }

}  // namespace sdk
