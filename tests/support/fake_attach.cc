#include "tests/support/fake_attach.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/crypto/sha256.h"
#include "common/storage/path_check.h"

namespace fake {

namespace {

// Errors are reported in the JSON code with HTTP status 200; only refused uploads and missing
// downloads use other statuses.
Reply Code(int64_t code, const std::string& message) {
  return Reply{200, nlohmann::json{{"code", code}, {"message", message}}.dump()};
}

// A field that is absent reads as the empty string.
std::string Field(const Request& req, const std::string& key) {
  auto it = req.form.find(key);
  return it == req.form.end() ? "" : it->second;
}

// Accepts only non-empty names made of letters, digits, '.', '_' and '-'. For example, "group"
// passes, while "a b" and "" are refused.
bool PlainKey(const std::string& key) {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// Fails only when the file cannot be opened; an empty file gives true and empty text.
bool ReadAll(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

class StreamReader final : public io::Reader {
 public:
  explicit StreamReader(std::istream& in) : in_(in) {}
  // Returns whatever bytes the read got, even on a short final read, and signals kEOF on the call
  // after that. Zero bytes without end of stream are reported as an error.
  io::ReadResult Read(char* buf, size_t len) override {
    in_.read(buf, static_cast<std::streamsize>(len));
    size_t n = static_cast<size_t>(in_.gcount());
    if (n > 0) return {n, Error()};
    return {0, in_.eof() ? io::kEOF : Error::New("read failed")};
  }

 private:
  std::istream& in_;
};

}  // namespace

// The Content-Type must start with the multipart prefix. Part 0 must be "file", with a filename
// and an octet-stream type. Each later part must be a plain field, with no filename, no type and a
// plain name. For parts file, group, group, the result is nullopt with the problem set to
// "repeated field \"group\"".
std::optional<std::map<std::string, std::string>> DecodeUploadParts(const Request& req, std::string* problem) {
  if (req.Header("Content-Type").rfind("multipart/form-data; boundary=", 0) != 0) {
    *problem = "content type \"" + req.Header("Content-Type") + "\"";
    return std::nullopt;
  }
  if (req.parts.empty() || req.parts[0].name != "file" || req.parts[0].filename.empty() ||
      req.parts[0].contentType != "application/octet-stream") {
    *problem = "the first part is not the file";
    return std::nullopt;
  }
  std::map<std::string, std::string> form;
  for (size_t i = 1; i < req.parts.size(); ++i) {
    const Request::Part& part = req.parts[i];
    if (!part.filename.empty() || !part.contentType.empty() || !PlainKey(part.name)) {
      *problem = "part " + std::to_string(i) + " is no plain field";
      return std::nullopt;
    }
    if (!form.emplace(part.name, part.content).second) {
      *problem = "repeated field \"" + part.name + "\"";
      return std::nullopt;
    }
  }
  return form;
}

std::string Attachments::State::PathOf(const std::string& group, const std::string& name) const {
  // An empty path means refusal: a group or name that is not a safe single component never reaches
  // the disk.
  if (!storage::SafeComponent(group) || !storage::SafeComponent(name)) return "";
  return dir.Sub(group + "/" + name);
}

// Callers hold mu. The sum is recorded only after the write closed without error, so a failed
// write leaves no visible file.
bool Attachments::State::Store(const std::string& group, const std::string& name, const std::string& bytes) {
  std::string path = PathOf(group, name);
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(dir.Sub(group), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return false;
  sums[group + "/" + name] = crypto::Sha256(bytes);
  return true;
}

// The hook is copied under the lock and called outside it, so a hook that calls OnRequest or Put
// does not lock mu a second time.
void Attachments::State::Hook(const Request& req) {
  std::function<void(const Request&)> call;
  {
    std::lock_guard lock(mu);
    call = hook;
  }
  if (call) call(req);
}

// Each handler keeps its own copy of state_, so the handlers and the methods below all work on the
// same State.
Attachments::Attachments(FakeServer& server) {
  auto state = state_;
  FakeServer* srv = &server;
  // A request is known when its token resolves to a user on the server.
  auto known = [srv](const Request& req) { return !srv->UserOf(Field(req, "token")).empty(); };

  server.Handle("sum", [state, known](const Request& req) {
    state->Hook(req);
    if (!known(req)) return Code(1001, "token invalid");
    std::lock_guard lock(state->mu);
    auto it = state->sums.find(Field(req, "group") + "/" + Field(req, "name"));
    if (it == state->sums.end()) {
      return Reply{200, nlohmann::json{{"code", 1004}, {"data", ""}, {"message", "no such file"}}.dump()};
    }
    return Reply{200, nlohmann::json{{"code", 0}, {"data", it->second}, {"message", "ok"}}.dump()};
  });

  server.Handle("upload", [state, known](const Request& req) {
    state->Hook(req);
    if (!known(req)) return Code(1001, "token invalid");
    std::string group = Field(req, "group"), name = Field(req, "name");
    const std::string& file = req.parts.at(0).filename;
    // The name must be the file name, a dot, then one or more digits. With file "a.bin", "a.bin.0"
    // passes, while "a.bin." and "a.bin.x" get code 1005.
    if (name.rfind(file + ".", 0) != 0 || name.size() == file.size() + 1 ||
        name.find_first_not_of("0123456789", file.size() + 1) != std::string::npos) {
      return Code(1005, "piece name does not follow the file name");
    }
    const std::string& bytes = req.parts[0].content;
    // The sum is checked before the lock and before the refusal count, so a bad sum does not use
    // up a refusal.
    if (crypto::Sha256(bytes) != Field(req, "sum")) return Code(1003, "sum mismatch");
    std::lock_guard lock(state->mu);
    auto refuse = state->refuse.find(group);
    // Each refused upload of the group lowers the count by one and stores nothing. After count
    // refusals, uploads succeed again.
    if (refuse != state->refuse.end() && refuse->second > 0) {
      --refuse->second;
      return Reply{503, "unavailable", "text/plain"};
    }
    if (!state->Store(group, name, bytes)) return Code(1006, "cannot store");
    return Code(0, "ok");
  });

  server.Handle("merge", [state, known](const Request& req) {
    state->Hook(req);
    if (!known(req)) return Code(1001, "token invalid");
    std::string group = Field(req, "group"), name = Field(req, "name");
    std::lock_guard lock(state->mu);
    std::string path = state->PathOf(group, name);
    // Needs at least piece 0 and counts up while sums has "name.i". It stops at the first gap, so
    // pieces 0, 1 and 3 join only 0 and 1.
    if (path.empty() || !state->sums.count(group + "/" + name + ".0")) return Code(1004, "no pieces");
    // Joined on disk, piece by piece: a large file never sits in memory.
    std::string piece;
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (int i = 0; state->sums.count(group + "/" + name + "." + std::to_string(i)); ++i) {
        // Returning here leaves a partial file at path, but no sum is recorded for the whole file.
        if (!ReadAll(path + "." + std::to_string(i), &piece)) return Code(1006, "cannot read a piece");
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      }
      if (!out) return Code(1006, "cannot store");
    }
    // The sum is taken by reading the joined file back from disk, not from the pieces' sums.
    std::ifstream in(path, std::ios::binary);
    StreamReader reader(in);
    auto [sum, err] = crypto::Sha256Reader(reader);
    if (err) return Code(1006, "cannot read the file");
    state->sums[group + "/" + name] = sum;
    return Code(0, "ok");
  });

  server.Handle("download", [state, known](const Request& req) {
    state->Hook(req);
    if (!known(req)) return Code(1001, "token invalid");
    std::string group = Field(req, "group"), name = Field(req, "name");
    std::string bytes;
    {
      std::lock_guard lock(state->mu);
      std::string path = state->PathOf(group, name);
      // A missing file gets a plain-text 404 instead of a JSON code.
      if (path.empty() || !state->sums.count(group + "/" + name) || !ReadAll(path, &bytes)) {
        return Reply{404, "404 page not found", "text/plain"};
      }
      // Damage is keyed by name alone, across groups. Each damaged download XORs the first byte
      // with 0x5a, so 'A' (0x41) becomes 0x1b, and lowers the count. An empty file is never
      // damaged and uses no count.
      auto damage = state->damage.find(name);
      if (damage != state->damage.end() && damage->second > 0 && !bytes.empty()) {
        --damage->second;
        bytes[0] = static_cast<char>(bytes[0] ^ 0x5a);
      }
    }
    // The reply is built after the lock is released.
    return Reply{200, std::move(bytes), "application/octet-stream"};
  });

  server.Handle("preview", [state, known](const Request& req) {
    state->Hook(req);
    if (!known(req)) return Code(1001, "token invalid");
    std::string group = Field(req, "group"), name = Field(req, "name");
    std::lock_guard lock(state->mu);
    std::string path = state->PathOf(group, name);
    std::error_code ec;
    if (path.empty() || !state->sums.count(group + "/" + name)) return Code(1004, "no such file");
    // The size is 0 when it cannot be read, and the request's key is echoed back.
    auto size = std::filesystem::file_size(path, ec);
    nlohmann::json data = {{"name", name}, {"key", Field(req, "key")}, {"size", ec ? 0 : size}};
    return Reply{200, nlohmann::json{{"code", 0}, {"data", data}, {"message", "ok"}}.dump()};
  });
}

// The result is dropped, so an unsafe name or failed write leaves no file and no error.
void Attachments::Put(const std::string& group, const std::string& name, const std::string& bytes) {
  std::lock_guard lock(state_->mu);
  (void)state_->Store(group, name, bytes);
}

// Uses the same presence rule as download, but never applies damage.
std::optional<std::string> Attachments::Get(const std::string& group, const std::string& name) const {
  std::lock_guard lock(state_->mu);
  std::string path = state_->PathOf(group, name), bytes;
  if (path.empty() || !state_->sums.count(group + "/" + name) || !ReadAll(path, &bytes)) return std::nullopt;
  return bytes;
}

// A new count replaces any earlier one for the group.
void Attachments::RefuseUploads(const std::string& group, int count) {
  std::lock_guard lock(state_->mu);
  state_->refuse[group] = count;
}

void Attachments::DamageDownloads(const std::string& name, int count) {
  std::lock_guard lock(state_->mu);
  state_->damage[name] = count;
}

}  // namespace fake

namespace fake {

// The hook replaces any earlier one. Every handler calls it first, before the token check, so it
// sees refused requests too.
void Attachments::OnRequest(std::function<void(const Request&)> hook) {
  std::lock_guard lock(state_->mu);
  state_->hook = std::move(hook);
}

}  // namespace fake
