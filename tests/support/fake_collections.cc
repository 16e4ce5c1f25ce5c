/*
 * Implements the favorite and note actions of the fake server over per-user collections held in
 * memory, behind one mutex in a shared State that the handlers capture, so they outlive this
 * object. Each handler passes the same gate first: the token must name a user, then Refused may
 * answer 503 or park the call until a test releases it, and only after that does the action touch
 * a collection. Collections are keyed user/kind/number. "sync" reads numbers "0" and "1" together,
 * while the other actions pick one by the "parallel" field. The test-side setters and readers take
 * the same mutex, so they can run while the server's thread handles calls.
 */
#include "tests/support/fake_collections.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/crypto/base64.h"

namespace fake {

namespace {

// Size of one download piece. Piece k of a file covers the bytes that start at k*262144.
constexpr size_t kPiece = 262144;

// Successes and errors alike go out as HTTP 200, with the outcome in the JSON "code". Only Refused
// and a missing download use other statuses.
Reply Code(int64_t code, const std::string& message) {
  return Reply{200, nlohmann::json{{"code", code}, {"message", message}}.dump()};
}

// A missing form field reads as empty, so an absent field and an empty one act the same.
std::string Field(const Request& req, const std::string& key) {
  auto it = req.form.find(key);
  return it == req.form.end() ? "" : it->second;
}

// Nanoseconds since the epoch, in decimal. It is the stamp in index records and the suffix of note
// file names.
std::string Now() {
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

std::string Key(const std::string& user, const std::string& kind, const std::string& collection) {
  return user + "/" + kind + "/" + collection;
}

// The name itself, or the name followed by "." and more.
bool Named(const std::string& file, const std::string& name) {
  // For name "170" this matches "170" and "170.99" but not "1700". An empty name matches nothing,
  // so an absent "id" field erases no files.
  return !name.empty() && (file == name || (file.size() > name.size() && file.compare(0, name.size(), name) == 0 &&
                                            file[name.size()] == '.'));
}

void EraseNamed(std::map<std::string, std::string>& files, const std::string& name) {
  std::erase_if(files, [&](const auto& entry) { return Named(entry.first, name); });
}

void EraseTimes(std::vector<std::pair<std::string, std::string>>& times, const std::string& name) {
  // Only exact matches count here: index records carry no suffixes.
  std::erase_if(times, [&](const auto& record) { return record.first == name; });
}

}  // namespace

Collections::Collections(FakeServer& server) {
  // Handlers copy the shared pointer, which keeps State alive after this object goes. The server
  // pointer must stay valid while they run.
  auto state = state_;
  FakeServer* srv = &server;
  // Runs op on the collection of the request's user, kind and "parallel".
  auto on = [state, srv](const std::string& kind, auto op) {
    return [state, srv, kind, op](const Request& req) {
      std::string user = srv->UserOf(Field(req, "token"));
      if (user.empty()) return Code(1001, "token invalid");
      std::unique_lock lock(state->mu);
      // Refused may block here on a hold, giving up mu while it waits. It runs before op, so a
      // refused or held call has changed nothing yet.
      if (Refused(*state, lock, req.action)) return Reply{503, "unavailable", "text/plain"};
      // operator[] creates an empty collection for a new user/kind/parallel key. The lock is
      // passed in so an op can drop it around callbacks.
      return op(*state, state->collections[Key(user, kind, Field(req, "parallel"))], req, user, lock);
    };
  };
  using Lock = std::unique_lock<std::mutex>;

  server.Handle("favorite.put", on("favorite", [](State& s, Collection& c, const Request& req, const std::string&,
                                                  Lock& lock) {
    std::string group = Field(req, "group"), time = Field(req, "time"), meta = Field(req, "meta");
    std::optional<std::string> packet;
    // The source is copied and called with mu released, so it may take its own locks or reach
    // other fakes. c still refers to the same node after relocking, because std::map nodes do not
    // move.
    if (s.source) {
      Source source = s.source;
      lock.unlock();
      packet = source(group, time);
      lock.lock();
    } else if (auto it = s.messages.find(group + "/" + time); it != s.messages.end()) {
      packet = it->second;
    }
    if (!packet) return Code(404, "no such message");
    auto [m, err] = message::Unpack(*packet);
    if (err) return Code(500, "unpack: " + err.text());
    // Replacing meta changes only the packet stored here, not the message held in messages.
    if (!meta.empty()) {
      m.Meta = meta;
      packet = message::Pack(m).value;
    }
    // A non-empty suffix stores the packet under an extra name and leaves the index alone.
    c.files[time + Field(req, "suffix")] = *packet;
    // Attachment and thumbnail are found by the message ID within its group and stored under that
    // ID. A "favorite.remove" with that id then erases both through Named.
    for (const std::string& name : {m.ID, m.ID + ".thumbnail"}) {
      auto it = s.attachments.find(group + "/" + name);
      if (it != s.attachments.end()) c.files[name] = it->second;
    }
    // A repeated put of the same time first drops its old record. The index thus holds each time
    // once, with the newest put at the front.
    if (Field(req, "suffix").empty()) {
      EraseTimes(c.times, time);
      c.times.insert(c.times.begin(), {time, Now()});
    }
    return Code(0, "ok");
  }));

  server.Handle("favorite.remove", on("favorite", [](State&, Collection& c, const Request& req, const std::string&,
                                                     Lock&) {
    // The file "time" is erased by exact name, while "id" also takes "id.*", such as the
    // thumbnail.
    c.files.erase(Field(req, "time"));
    EraseNamed(c.files, Field(req, "id"));
    EraseTimes(c.times, Field(req, "time"));
    return Code(0, "ok");
  }));

  for (std::string kind : {"favorite", "note"}) {
    // Sync does not go through on. It ignores "parallel" and reports collections "0" and "1", in
    // that order, as the two strings of "data".
    server.Handle(kind + ".sync", [state, srv, kind](const Request& req) {
      std::string user = srv->UserOf(Field(req, "token"));
      if (user.empty()) return Code(1001, "token invalid");
      std::unique_lock lock(state->mu);
      if (Refused(*state, lock, req.action)) return Reply{503, "unavailable", "text/plain"};
      nlohmann::json lists = nlohmann::json::array();
      for (const char* collection : {"0", "1"}) {
        std::string list;
        auto add = [&list](const std::string& name, size_t size) {
          if (!list.empty()) list += ',';
          list += name + ":" + std::to_string(size);
        };
        // operator[] also creates any missing collection here; such a collection syncs as an empty
        // string.
        const Collection& c = state->collections[Key(user, kind, collection)];
        for (const auto& [name, bytes] : c.files) add(name, bytes.size());
        if (!c.times.empty()) {
          std::string times;
          for (const auto& [name, time] : c.times) times += (times.empty() ? "" : ";") + name + "," + time;
          // The index is listed as "times", with the byte size of its serialized text, which is
          // the same text that "download" serves. Records ("100","5") and ("90","3") give
          // "100,5;90,3", and so "times:10".
          add("times", times.size());
        }
        lists.push_back(list);
      }
      return Reply{200, nlohmann::json{{"code", 0}, {"data", lists}, {"message", "ok"}}.dump()};
    });

    server.Handle(kind + ".download", on(kind, [](State&, Collection& c, const Request& req, const std::string&,
                                                  Lock&) {
      std::string name = Field(req, "name");
      std::string bytes;
      // An index with no records falls through, so "times" gives 404 unless a file has that name.
      if (name == "times" && !c.times.empty()) {
        for (const auto& [n, time] : c.times) bytes += (bytes.empty() ? "" : ";") + n + "," + time;
        return Reply{200, bytes, "application/octet-stream"};
      }
      if (auto it = c.files.find(name); it != c.files.end()) {
        return Reply{200, it->second, "application/octet-stream"};
      }
      // A trailing ".<digits>" is read as a piece index only when no file has the exact name. For
      // a 600000-byte file x, "x.2" starts at 524288 and returns the last 75712 bytes, while "x.3"
      // starts at 786432, past the end, and gets 404.
      size_t dot = name.rfind('.');
      if (dot != std::string::npos && dot + 1 < name.size() &&
          name.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
        auto it = c.files.find(name.substr(0, dot));
        size_t piece = std::stoul(name.substr(dot + 1));
        if (it != c.files.end() && piece * kPiece < it->second.size()) {
          return Reply{200, it->second.substr(piece * kPiece, kPiece), "application/octet-stream"};
        }
      }
      return Reply{404, "404 page not found", "text/plain"};
    }));
  }

  server.Handle("note.put", on("note", [](State&, Collection& c, const Request& req, const std::string&, Lock&) {
    auto [packet, err] = crypto::Base64Decode(Field(req, "message"));
    if (err) return Code(1002, "message not base64");
    auto [m, unpackErr] = message::Unpack(packet);
    if (unpackErr) return Code(1004, "unpack: " + unpackErr.text());
    // The note's name is its Time in decimal. Every earlier file of that time or of its ID, pieces
    // and older versions alike, is removed before the new envelope is stored as <time>.<now>.
    std::string name = std::to_string(m.Time), now = Now();
    EraseNamed(c.files, name);
    EraseNamed(c.files, m.ID);
    c.files[name + "." + now] = packet;
    bool found = false;
    // An existing index record only gets a new stamp and keeps its place. A new note goes to the
    // front.
    for (auto& record : c.times) {
      if (record.first == name) {
        record.second = now;
        found = true;
        break;
      }
    }
    if (!found) c.times.insert(c.times.begin(), {name, now});
    return Code(0, "ok");
  }));

  server.Handle("note.upload", on("note", [](State&, Collection& c, const Request& req, const std::string&, Lock&) {
    auto [bytes, err] = crypto::Base64Decode(Field(req, "data"));
    if (err) return Code(1002, "data not base64");
    // The piece is stored under the given name as is, replacing any file of that name.
    c.files[Field(req, "name")] = bytes;
    return Code(0, "ok");
  }));

  server.Handle("note.remove", on("note", [](State&, Collection& c, const Request& req, const std::string&, Lock&) {
    // Unlike "favorite.remove", the time is matched through Named, so every <time>.<stamp> version
    // goes.
    EraseNamed(c.files, Field(req, "time"));
    EraseNamed(c.files, Field(req, "id"));
    EraseTimes(c.times, Field(req, "time"));
    return Code(0, "ok");
  }));

  server.Handle("note.send", on("note", [](State& s, Collection& c, const Request& req, const std::string& user,
                                           Lock& lock) {
    auto [packet, err] = crypto::Base64Decode(Field(req, "message"));
    if (err) return Code(1002, "message not base64");
    Sent sent{user, Field(req, "names"), packet, ""};
    std::string names = sent.names;
    // Pieces are joined in the order "names" lists them, and names with no file are skipped. For
    // "a,b" with only a held, the attachment is a's bytes; an empty "names" runs no loop and
    // leaves the attachment empty.
    for (size_t start = 0; !names.empty() && start <= names.size();) {
      size_t comma = names.find(',', start);
      auto it = c.files.find(names.substr(start, comma - start));
      if (it != c.files.end()) sent.attachment += it->second;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    s.sent.push_back(sent);
    // The callback is copied and called after unlocking, so it may post back into this server. It
    // gets the request's base64 text, not the decoded packet.
    auto send = s.send;
    lock.unlock();
    if (send) send(user, Field(req, "message"));
    return Code(0, "ok");
  }));
}

Collections::~Collections() {
  // Marks every hold released and wakes the waiters. A handler parked in Refused then goes on,
  // unrefused unless Release asked for it; the shared State outlives this object.
  std::lock_guard lock(state_->mu);
  for (auto& [action, held] : state_->held) held.released = true;
  state_->changed.notify_all();
}

bool Collections::Refused(State& state, std::unique_lock<std::mutex>& lock, const std::string& action) {
  // A down action is refused before any hold is looked at, and each refusal uses up one of its
  // count.
  if (auto down = state.down.find(action); down != state.down.end() && down->second > 0) {
    --down->second;
    return true;
  }
  auto held = state.held.find(action);
  // skip is tested before it is decremented: with skip 2, the first two calls pass and the third
  // is held. After that skip is negative, so calls arriving while one is held also pass. A hold
  // that was already released holds nothing.
  if (held == state.held.end() || held->second.released || held->second.skip-- != 0) return false;
  held->second.waiting = true;
  // wait gives up mu while parked, so other calls, AwaitHeld and Release can proceed. The iterator
  // stays valid because held entries are erased only here.
  state.changed.wait(lock, [&] { return held->second.released; });
  bool refuse = held->second.refuse;
  // The hold is dropped once its call goes on, so the next call is served normally unless Hold is
  // called again.
  state.held.erase(held);
  return refuse;
}

void Collections::Hold(const std::string& action, int skip) {
  std::lock_guard lock(state_->mu);
  // Replaces any earlier hold of the action with a fresh one that is neither waiting nor released.
  state_->held[action] = State::Held{.skip = skip};
}

bool Collections::AwaitHeld(const std::string& action) const {
  // Polls each millisecond, taking the lock only briefly, because changed signals only releases.
  // steady_clock keeps the 20-second limit unaffected by wall-clock changes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard lock(state_->mu);
      auto it = state_->held.find(action);
      if (it != state_->held.end() && it->second.waiting) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Collections::Release(const std::string& action, bool refuse) {
  std::lock_guard lock(state_->mu);
  auto it = state_->held.find(action);
  // Releasing a hold whose call has not yet arrived marks it released, and from then on Refused
  // lets that action's calls through.
  if (it == state_->held.end()) return;
  it->second.released = true;
  it->second.refuse = refuse;
  state_->changed.notify_all();
}

void Collections::RemoveFile(const std::string& user, const std::string& kind, const std::string& collection,
                             const std::string& name) {
  std::lock_guard lock(state_->mu);
  state_->collections[Key(user, kind, collection)].files.erase(name);
}

void Collections::Down(const std::string& action, int count) {
  std::lock_guard lock(state_->mu);
  // A count of 0 or less is stored, but Refused only takes counts above 0, so the action is served
  // again.
  state_->down[action] = count;
}

void Collections::SetSource(Source source) {
  std::lock_guard lock(state_->mu);
  state_->source = std::move(source);
}

void Collections::Keep(const message::Message& m) {
  // Packing happens outside the lock. The key is the group plus Time in decimal, which is what
  // "favorite.put" builds from its "group" and "time" fields.
  std::string packet = message::Pack(m).value;
  std::lock_guard lock(state_->mu);
  state_->messages[m.Group + "/" + std::to_string(m.Time)] = packet;
}

void Collections::KeepAttachment(const std::string& group, const std::string& id, const std::string& bytes) {
  std::lock_guard lock(state_->mu);
  state_->attachments[group + "/" + id] = bytes;
}

void Collections::SetFile(const std::string& user, const std::string& kind, const std::string& collection,
                          const std::string& name, const std::string& bytes) {
  std::lock_guard lock(state_->mu);
  state_->collections[Key(user, kind, collection)].files[name] = bytes;
}

std::optional<std::string> Collections::File(const std::string& user, const std::string& kind,
                                             const std::string& collection, const std::string& name) const {
  std::lock_guard lock(state_->mu);
  auto c = state_->collections.find(Key(user, kind, collection));
  if (c == state_->collections.end()) return std::nullopt;
  auto it = c->second.files.find(name);
  if (it == c->second.files.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Collections::Names(const std::string& user, const std::string& kind,
                                            const std::string& collection) const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> names;
  auto c = state_->collections.find(Key(user, kind, collection));
  if (c == state_->collections.end()) return names;
  for (const auto& [name, bytes] : c->second.files) names.push_back(name);
  // "times" comes last, after the file names in map order.
  if (!c->second.times.empty()) names.push_back("times");
  return names;
}

void Collections::SetTimes(const std::string& user, const std::string& kind, const std::string& collection,
                           std::vector<std::pair<std::string, std::string>> records) {
  std::lock_guard lock(state_->mu);
  state_->collections[Key(user, kind, collection)].times = std::move(records);
}

std::vector<Collections::Sent> Collections::SentNotes() const {
  std::lock_guard lock(state_->mu);
  return state_->sent;
}

void Collections::SetSend(std::function<void(const std::string& user, const std::string& base64)> send) {
  std::lock_guard lock(state_->mu);
  state_->send = std::move(send);
}

}  // namespace fake
