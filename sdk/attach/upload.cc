#include "sdk/attach/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "common/crypto/random.h"
#include "common/crypto/sha256.h"
#include "common/crypto/xor.h"
#include "common/logger/logger.h"
#include "common/message/store.h"
#include "common/storage/file_util.h"
#include "common/storage/path_check.h"
#include "common/storage/unique_fd.h"
#include "sdk/attach/pieces.h"
#include "sdk/attach/upload_workers.h"
#include "sdk/clock.h"
#include "sdk/duration.h"
#include "sdk/result.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

constexpr int kPasses = 8;
// Buffer of the copy into the store: the masking reads and writes in small
// steps, the file sees whole pieces.
constexpr size_t kCopyBuffer = kPieceSize;

// Reads an fd through a buffer of its own.
class BufferedReader final : public io::Reader {
 public:
  explicit BufferedReader(int fd) : fd_(fd), buf_(kCopyBuffer) {}
  io::ReadResult Read(char* out, size_t len) override {
    if (pos_ == end_) {
      size_t n = 0;
      if (Error err = ReadFull(fd_, buf_.data(), buf_.size(), &n)) return {0, err};
      if (n == 0) return {0, io::kEOF};
      pos_ = 0;
      end_ = n;
    }
    size_t n = std::min(len, end_ - pos_);
    std::copy_n(buf_.data() + pos_, n, out);
    pos_ += n;
    return {n, Error()};
  }

 private:
  int fd_;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
};

// Writes an fd through a buffer of its own; Flush writes what is left.
class BufferedWriter final : public io::Writer {
 public:
  explicit BufferedWriter(int fd) : out_(fd) { buf_.reserve(kCopyBuffer); }
  Error Write(std::string_view data) override {
    if (buf_.size() + data.size() > kCopyBuffer) {
      if (Error err = Flush()) return err;
    }
    if (data.size() >= kCopyBuffer) return out_.Write(data);
    buf_.append(data);
    return Error();
  }
  Error Flush() {
    Error err = out_.Write(buf_);
    buf_.clear();
    return err;
  }

 private:
  FdWriter out_;
  std::string buf_;
};

// The base name of a path: what follows its last "/".
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens a store file of group for reading only; it must exist.
Result<storage::UniqueFd> OpenStored(const std::string& group, const std::string& name) {
  if (Error err = storage::CheckComponent("group", group)) return {storage::UniqueFd(), err};
  if (Error err = storage::CheckComponent("file name", name)) return {storage::UniqueFd(), err};
  std::string path = message::Root() + group + "/" + name;
  storage::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {storage::UniqueFd(), PathError("open", path, errno)};
  return {std::move(fd), Error()};
}

// Writes one piece file whole, replacing what it held.
Error WritePiece(const std::string& group, const std::string& piece, std::string_view bytes) {
  auto [fd, err] = openStoreFile(group, piece);
  if (err) return err;
  if (Error werr = FdWriter(fd.get()).Write(bytes)) return werr;
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) return SysError("truncate", errno);
  if (fd.reset() != 0) return SysError("close", errno);
  return Error();
}

// Cuts the stored attachment into piece files; returns the pieces' sums in
// order (none for an empty attachment).
Result<std::vector<std::string>> Cut(const std::string& group, const std::string& name) {
  std::vector<std::string> sums;
  auto [in, err] = OpenStored(group, name);
  if (err) return {sums, err};
  std::vector<char> buf(kPieceSize);
  for (int64_t i = 0;; i++) {
    size_t n = 0;
    if (Error rerr = ReadFull(in.get(), buf.data(), buf.size(), &n)) return {sums, rerr};
    if (n == 0) break;
    std::string_view bytes(buf.data(), n);
    if (Error werr = WritePiece(group, pieceName(name, i), bytes)) return {sums, werr};
    logger::Debug("write upload file piece %d %d", i, n);
    sums.push_back(crypto::Sha256(bytes));
    if (n < buf.size()) break;
  }
  return {std::move(sums), Error()};
}

// Logs "upload http <name> <form> duration <elapsed>" when it goes.
class HttpLog {
 public:
  HttpLog(const std::string& name, const Form& form) : name_(name), form_(form), start_(MonotonicNanos()) {}
  ~HttpLog() {
    logger::Info("upload http %s %s duration %s", name_, formLogText(form_),
                 FormatDuration(MonotonicNanos() - start_));
  }

 private:
  const std::string& name_;
  const Form& form_;
  int64_t start_;
};

// Posts piece as the multipart body of one upload, built in body. A caller
// that keeps body for its next piece saves a fresh block of a piece's size
// per request, with its page faults and zeroing. An empty piece fails with
// the end of the file and sends nothing.
Result<std::string> SendPiece(const std::string& name, std::string_view piece, const Form& form,
                              std::string& body) {
  if (piece.empty()) return {"", io::kEOF};
  std::string boundary = newBoundary();
  while (piece.find(boundary) != std::string_view::npos) boundary = newBoundary();
  Request req;
  req.url = serverAddress() + "/upload";
  req.headers = {"Content-Type: multipart/form-data; boundary=" + boundary, "Quorvel-Service: true"};
  body.clear();
  appendMultipartBody(body, name, piece, form, boundary);
  req.body.swap(body);
  StringWriter reply;
  Error err = doHTTP("upload", req, reply);
  body.swap(req.body);
  return {std::move(reply.text()), err};
}

enum class Outcome { kMerged, kEmpty, kFailed };

// The passes over the pending pieces, then the merge.
Outcome SendPieces(const std::string& group, const std::string& name) {
  auto [sums, err] = Cut(group, name);
  if (err) {
    logger::Warn("cut upload file %s %s err %v", group, name, err);
    return Outcome::kFailed;
  }
  if (sums.empty()) return Outcome::kEmpty;

  const int64_t pieces = static_cast<int64_t>(sums.size());
  const int64_t total = pieces + 1;
  int64_t done = 0;
  std::vector<bool> counted(sums.size(), false);
  auto count = [&](int64_t i) {
    if (counted[i]) return;
    counted[i] = true;
    setProgress(group, name, total, ++done);
  };
  setProgress(group, name, total, 0);

  std::vector<int64_t> pending(sums.size());
  for (int64_t i = 0; i < pieces; i++) pending[i] = i;
  std::string bytes, body;  // kept for every piece of the upload
  for (int pass = 0; pass < kPasses && !pending.empty(); pass++) {
    std::vector<int64_t> still;
    for (int64_t i : pending) {
      if (canceled(group, name)) return Outcome::kFailed;
      std::string piece = pieceName(name, i);
      if (sum(group, piece) == sums[i]) {
        count(i);
        continue;
      }
      still.push_back(i);  // confirmed by its sum in a later pass
      auto [fd, openErr] = OpenStored(group, piece);
      if (openErr) continue;
      bytes.resize(kPieceSize);
      size_t n = 0;
      if (ReadFull(fd.get(), bytes.data(), bytes.size(), &n)) continue;
      const Form form = {{"token", sessionToken()}, {"group", group}, {"name", piece}, {"sum", sums[i]}};
      HttpLog log(name, form);
      auto reply = SendPiece(name, std::string_view(bytes.data(), n), form, body);
      if (!reply.err && isSuccess(reply.value)) count(i);
    }
    pending.swap(still);
  }
  if (!pending.empty()) {
    logger::Warn("upload %s %s gave up with %d pieces missing", group, name, pending.size());
    return Outcome::kFailed;
  }
  (void)serveString("merge", {{"token", sessionToken()}, {"group", group}, {"name", name}});
  setProgress(group, name, total, total);
  return Outcome::kMerged;
}

// Logs the end of an upload task when it goes, after the slot and the gate.
class UploadLog {
 public:
  UploadLog(const std::string& group, const std::string& name)
      : group_(group), name_(name), start_(MonotonicNanos()) {}
  ~UploadLog() {
    logger::Info("upload to %s %s duration %s", group_, name_, FormatDuration(MonotonicNanos() - start_));
  }

 private:
  const std::string& group_;
  const std::string& name_;
  int64_t start_;
};

// Marks the gate failed when it goes, unless the upload has succeeded; held
// inside the gate so the sender sees the mark when it passes.
class FailUnlessDone {
 public:
  explicit FailUnlessDone(UploadGate& gate) : gate_(gate) {}
  ~FailUnlessDone() {
    if (!done_) gate_.Fail();
  }
  void Done() { done_ = true; }

 private:
  UploadGate& gate_;
  bool done_ = false;
};

}  // namespace

std::string newBoundary() {
  uint8_t raw[30];
  crypto::RandomBytes(raw, sizeof raw);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : raw) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

void appendMultipartBody(std::string& body, std::string_view name, std::string_view piece, const Form& form,
                         std::string_view boundary) {
  auto quoted = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  body.reserve(body.size() + piece.size() + 512);
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"file\"; filename=\"").append(quoted(name)).append("\"\r\n");
  body.append("Content-Type: application/octet-stream\r\n\r\n");
  body.append(piece);
  for (const auto& [key, value] : form) {
    body.append("\r\n--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"").append(quoted(key)).append("\"\r\n\r\n");
    body.append(value);
  }
  body.append("\r\n--").append(boundary).append("--\r\n");
}

std::string multipartBody(std::string_view name, std::string_view piece, const Form& form,
                          std::string_view boundary) {
  std::string body;
  appendMultipartBody(body, name, piece, form, boundary);
  return body;
}

UploadResult copyIn(const std::string& group, const std::string& name, const std::string& path,
                    const std::string& key) {
  UploadResult r;
  auto fail = [&r](int64_t code, std::string message) {
    r.code = static_cast<int>(code);
    r.message = std::move(message);
    return r;
  };
  storage::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(kStoreFailure, "open upload file err " + PathError("open", path, errno).text());
  struct stat st;
  if (::fstat(in.get(), &st) != 0) {
    return fail(kStoreFailure, "open upload file err " + PathError("stat", path, errno).text());
  }
  storage::UniqueFd out;
  {
    // Opened in the root of the send's session, or not at all.
    SessionHold held;
    if (!held) return fail(kStoreFailure, std::string("write upload file err ") + kSessionEnded);
    auto [opened, openErr] = message::File(group, name);
    if (openErr) return fail(kStoreFailure, "write upload file err" + openErr.text());
    out = std::move(opened);
    r.stored = message::Root() + group + "/" + name;
    // A stale store file of the same name must not leave bytes past the copy.
    if (Error err = storage::EmptyIfHeld(out.get(), r.stored)) {
      return fail(kStoreFailure, "write upload file err" + err.text());
    }
  }
  BufferedReader reader(in.get());
  BufferedWriter writer(out.get());
  Error err = crypto::Xor(reader, writer, key);
  if (!err) err = writer.Flush();
  if (!err && out.reset() != 0) err = SysError("close", errno);
  if (err) return fail(kUploadCopyFailure, "encrypt upload file err" + err.text());
  r.name = BaseName(path);
  r.size = static_cast<int64_t>(st.st_size);
  return r;
}

namespace {

// Fails count uploads of gate that never start.
void FailUnstarted(size_t count, UploadGate& gate) {
  for (size_t i = 0; i < count; i++) {
    GateHold hold(gate);
    gate.Fail();
  }
}

}  // namespace

bool startUploads(const std::string& group, const std::vector<std::string>& names, const GatePtr& gate) {
  if (names.empty()) return true;  // nothing to upload: no job, no worker
  for (size_t i = 0; i < names.size(); i++) gate->Announce();
  bool queued = false;
  logger::Recover([&] {  // a fault making the job counts as not started
    queued = queueUpload([group, names, gate] {
      for (const std::string& name : names) logger::Recover([&] { uploadTo(group, name, gate); });
    });
  });
  if (queued) return true;
  logger::Warn("upload to %s %s not started", group, names.empty() ? "" : names.front());
  FailUnstarted(names.size(), *gate);
  return false;
}

void handOver(const std::string& group, const HostFiles& files, const GatePtr& gate) {
  std::vector<std::string> names;
  for (const auto& [name, path] : files) names.push_back(name);
  // Held to the deletion: the send of a session that has ended fails and
  // keeps the host's files, as when its uploads cannot start.
  SessionHold held;
  if (!held) {
    for (size_t i = 0; i < names.size(); i++) gate->Announce();
    FailUnstarted(names.size(), *gate);
    return;
  }
  if (!startUploads(group, names, gate)) return;
  for (const auto& [name, path] : files) (void)::unlink(path.c_str());  // a failed deletion is ignored
}

UploadResult upload(const std::string& group, const std::string& name, const std::string& path,
                    const std::string& key, const GatePtr& gate) {
  UploadResult r = copyIn(group, name, path, key);
  if (r.code == 0) handOver(group, {{name, path}}, gate);
  return r;
}

void uploadTo(const std::string& group, const std::string& name, const GatePtr& gate) {
  UploadLog log(group, name);
  GateHold hold(*gate);
  FailUnlessDone outcome(*gate);
  SlotHold slot;
  if (SendPieces(group, name) != Outcome::kFailed) outcome.Done();
}

Result<std::string> uploadHTTP(const std::string& name, io::Reader& reader, const Form& form) {
  HttpLog log(name, form);
  std::string piece(kPieceSize, '\0');
  auto [n, readErr] = reader.Read(piece.data(), piece.size());
  if (n == 0) return {"", readErr ? readErr : io::kEOF};
  std::string body;
  return SendPiece(name, std::string_view(piece.data(), n), form, body);
}

}  // namespace sdk
