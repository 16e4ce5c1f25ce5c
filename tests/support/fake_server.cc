/*
 * Runs a cpp-httplib server on a background thread and routes every POST /<action> through
 * Dispatch. Dispatch checks the service header and the strict form or multipart encoding, records
 * the request with its per-action call number, then runs the action's handler. Handlers, faults,
 * holds, users and the request log live in one State guarded by one mutex. Handlers run outside
 * that mutex, on the server's worker threads. Holds let a test freeze one call before its handler
 * runs, and faults rewrite the reply after it.
 */
#include "tests/support/fake_server.h"

#include <httplib.h>
#include <zlib.h>

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace fake {

namespace {

using json = nlohmann::json;

// The bytes a key may contain in DecodeForm. "%" and "+" are not among them, so keys are never
// escaped.
bool KeyByte(unsigned char c) {
  return std::isalnum(c) || c == '.' || c == '_' || c == '-';
}

// The RFC 3986 unreserved set: the only bytes a value may carry unescaped.
bool UnreservedByte(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case hex is not what the library writes
}

// Builds the code/message envelope; a null data leaves out the "data" member.
std::string Reply200(int64_t code, const json& data, const std::string& message) {
  json reply = {{"code", code}, {"message", message}};
  if (!data.is_null()) reply["data"] = data;
  return reply.dump();
}

}  // namespace

// Scans linearly, comparing case-insensitively, and returns the first match. Names of another
// length are skipped before any bytes are compared.
std::string Request::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return "";
}

std::optional<std::map<std::string, std::string>> DecodeForm(const std::string& body, std::string* problem) {
  std::map<std::string, std::string> form;
  // An empty body is an empty form, not an error.
  if (body.empty()) return form;
  size_t start = 0;
  // The loop uses <= so that a trailing "&" yields a last, empty pair, which fails the "=" check.
  // "a=1&" is refused, while "a=1" decodes to a = "1".
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) {
      *problem = "form pair without key or \"=\": \"" + pair + "\"";
      return std::nullopt;
    }
    std::string key = pair.substr(0, eq);
    for (unsigned char c : key) {
      if (!KeyByte(c)) {
        *problem = "form key not plain: \"" + key + "\"";
        return std::nullopt;
      }
    }
    std::string value;
    for (size_t i = eq + 1; i < pair.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(pair[i]);
      if (c == '+') {
        value += ' ';
      } else if (c == '%') {
        // Both hex digits must be present: for "k=%4" the index check fails and the pair is
        // refused. "k=%2B" decodes to "+" and "k=a+b" to "a b", while a lower-case "%2b" is
        // refused by HexValue.
        int hi = i + 2 < pair.size() ? HexValue(pair[i + 1]) : -1;
        int lo = i + 2 < pair.size() ? HexValue(pair[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          *problem = "bad escape in value of \"" + key + "\"";
          return std::nullopt;
        }
        value += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else if (UnreservedByte(c)) {
        value += static_cast<char>(c);
      } else {
        *problem = "unescaped byte in value of \"" + key + "\"";
        return std::nullopt;
      }
    }
    // A key seen a second time is a problem; it does not overwrite the first value.
    if (!form.emplace(key, value).second) {
      *problem = "repeated form key \"" + key + "\"";
      return std::nullopt;
    }
    start = end + 1;
  }
  return form;
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Passing 16 + MAX_WBITS as the window bits makes deflate write the gzip wrapper. The buffer is
  // deflateBound plus a margin, so one deflate call with Z_FINISH can end the stream. Any other
  // result throws, after the stream has been freed.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// The fields from handlers through held are read and written under mu, and changed waits on mu.
// The http server and the thread are set up in the constructor and taken down in the destructor.
struct FakeServer::State {
  std::unique_ptr<httplib::Server> http;
  std::thread thread;

  mutable std::mutex mu;
  std::map<std::string, Handler> handlers;
  std::map<std::string, Fault> faults;
  std::map<std::string, int> calls;
  std::vector<Request> requests;
  std::vector<std::string> problems;
  std::map<std::string, std::string> users;  // token -> user id
  std::optional<int64_t> timestamp;

  // Holds: action -> whether its held call waits now; released ones go.
  struct Held {
    bool waiting = false;
  };
  std::map<std::string, Held> held;
  // Set by the destructor, so that every waiting held call wakes and goes on.
  bool stopping = false;
  std::condition_variable changed;

  // Waits while a hold of action takes this call.
  void WaitIfHeld(const std::string& action) {
    std::unique_lock lock(mu);
    auto it = held.find(action);
    // Only the first call after Hold waits. While it waits, further calls of the action pass
    // straight through, and once Release erases the hold, no call waits.
    if (it == held.end() || it->second.waiting) return;
    it->second.waiting = true;
    changed.wait(lock, [&] { return stopping || !held.contains(action); });
  }
};

FakeServer::FakeServer() : FakeServer(std::nullopt, 0) {}

FakeServer::FakeServer(const TLSFiles& tls) : FakeServer(std::optional<TLSFiles>(tls), 0) {}

// All the public constructors delegate here; port 0 asks the system for a free port.
FakeServer::FakeServer(const std::optional<TLSFiles>& tls, int port) : state_(new State), tls_(tls.has_value()) {
  if (tls) {
    state_->http = std::make_unique<httplib::SSLServer>(tls->certFile.c_str(), tls->keyFile.c_str());
  } else {
    state_->http = std::make_unique<httplib::Server>();
  }
  if (!state_->http->is_valid()) throw std::runtime_error("fake server: bad TLS files");
  // One request per connection unless KeepAlive: an idle kept-alive
  // connection would hold stop() for the whole keep-alive time.
  state_->http->set_keep_alive_max_count(1);
  state_->http->set_tcp_nodelay(true);
  int listening = -1;
  // The callback runs when bind creates the listening socket and keeps that socket's descriptor,
  // so it can be listened on again below with a larger backlog.
  state_->http->set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
  AddBuiltins();
  // Copies the httplib request into a Request, runs Dispatch and copies the reply back. Content is
  // set unless the reply is an empty 204, which goes without a body.
  auto serve = [this](const httplib::Request& in, std::string body, httplib::Response& out,
                      std::vector<Request::Part> parts = {}) {
    Request req;
    req.action = in.matches[1];
    req.body = std::move(body);
    req.parts = std::move(parts);
    for (const auto& [key, value] : in.headers) req.headers.emplace_back(key, value);
    Reply reply = Dispatch(std::move(req));
    out.status = reply.status;
    for (const auto& [key, value] : reply.headers) out.set_header(key, value);
    if (!reply.body.empty() || reply.status != 204) out.set_content(reply.body, reply.contentType.c_str());
  };
  // Form bodies are read through a content reader: the library's own
  // reading refuses form bodies over 8 KiB, which a message for a few dozen
  // members exceeds. Multipart pieces ("upload") are read part by part.
  state_->http->Post(R"(/((?!upload$)[^/]+))",
                     [serve](const httplib::Request& in, httplib::Response& out, const httplib::ContentReader& reader) {
                       // The route pattern excludes exactly "upload", so every other
                       // single-segment path arrives here with that segment as the action.
                       std::string body;
                       reader([&body](const char* data, size_t size) {
                         body.append(data, size);
                         return true;
                       });
                       serve(in, std::move(body), out);
                     });
  state_->http->Post(R"(/(upload))",
                     [serve](const httplib::Request& in, httplib::Response& out, const httplib::ContentReader& reader) {
                       std::string body;
                       std::vector<Request::Part> parts;
                       if (in.is_multipart_form_data()) {
                         reader(
                             [&parts](const httplib::MultipartFormData& part) {
                               // Each part starts with empty content that the data callback then
                               // fills. The header callback announces each part first, so
                               // parts.back() exists when its data arrives.
                               parts.push_back({part.name, part.filename, part.content_type, ""});
                               return true;
                             },
                             [&parts](const char* data, size_t size) {
                               parts.back().content.append(data, size);
                               return true;
                             });
                       } else {
                         reader([&body](const char* data, size_t size) {
                           body.append(data, size);
                           return true;
                         });
                       }
                       serve(in, std::move(body), out, std::move(parts));
                     });
  // bind_to_port returns a bool, so a chosen port maps to itself or to -1; either failure throws
  // below.
  port_ = port == 0 ? state_->http->bind_to_any_port("127.0.0.1") : (state_->http->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind");
  // The library listens with a backlog of 5; a burst of concurrent clients
  // would wait a second for a SYN retry. A real server takes the system's
  // largest backlog (the kernel caps SOMAXCONN at net.core.somaxconn).
  if (listening >= 0) ::listen(listening, SOMAXCONN);
  // listen_after_bind blocks on this thread until stop. The loop below spins until the server
  // reports running, for at most ten seconds.
  state_->thread = std::thread([this] { state_->http->listen_after_bind(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!state_->http->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("fake server: did not start");
    std::this_thread::yield();
  }
}

FakeServer::~FakeServer() {
  {
    std::lock_guard lock(state_->mu);
    // stopping is set before stop(), so a call waiting in WaitIfHeld goes on and its worker can
    // finish while the server shuts down.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->http->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

void FakeServer::Hold(const std::string& action) {
  std::lock_guard lock(state_->mu);
  // Replacing an existing hold resets its waiting flag, so the next call waits again.
  state_->held[action] = State::Held{};
}

bool FakeServer::AwaitHeld(const std::string& action) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard lock(state_->mu);
      auto it = state_->held.find(action);
      // Polls every millisecond instead of waiting on changed, because WaitIfHeld does not notify
      // when a call starts to wait.
      if (it != state_->held.end() && it->second.waiting) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FakeServer::Release(const std::string& action) {
  {
    std::lock_guard lock(state_->mu);
    // Erasing the hold both wakes the waiting call and lets later calls pass. Releasing an action
    // that is not held only notifies.
    state_->held.erase(action);
  }
  state_->changed.notify_all();
}

std::string FakeServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeServer::Handle(const std::string& action, Handler handler) {
  std::lock_guard lock(state_->mu);
  state_->handlers[action] = std::move(handler);
}

void FakeServer::SetFault(const std::string& action, Fault fault) {
  std::lock_guard lock(state_->mu);
  state_->faults[action] = std::move(fault);
}

void FakeServer::ClearFaults() {
  std::lock_guard lock(state_->mu);
  state_->faults.clear();
}

std::vector<Request> FakeServer::Requests(const std::string& action) const {
  std::lock_guard lock(state_->mu);
  std::vector<Request> out;
  for (const auto& r : state_->requests) {
    // Copies each matching request, with the upload file content already emptied.
    if (action.empty() || r.action == action) out.push_back(r);
  }
  return out;
}

std::vector<std::string> FakeServer::Problems() const {
  std::lock_guard lock(state_->mu);
  return state_->problems;
}

void FakeServer::AddUser(const std::string& token, const std::string& user) {
  std::lock_guard lock(state_->mu);
  state_->users[token] = user;
}

void FakeServer::KeepAlive() {
  // Lifts the one-request limit set in the constructor and closes connections that stay idle for
  // one second.
  state_->http->set_keep_alive_max_count(100);
  state_->http->set_keep_alive_timeout(1);
}

void FakeServer::SetTimestamp(std::optional<int64_t> nanos) {
  std::lock_guard lock(state_->mu);
  state_->timestamp = nanos;
}

std::string FakeServer::UserOf(const std::string& token) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->users.find(token);
  return it == state_->users.end() ? "" : it->second;
}

Reply FakeServer::Dispatch(Request req) {
  std::string problem;
  // The checks run in order and stop at the first failure: the service header, then the multipart
  // fields for "upload", or the content type and form body for every other action. A bad request
  // is still counted and recorded before the 400 is sent.
  if (req.Header("Quorvel-Service") != "true") {
    problem = "missing service header";
  } else if (req.action == "upload") {
    if (auto form = DecodeUploadParts(req, &problem)) req.form = std::move(*form);
  } else if (req.Header("Content-Type") != "application/x-www-form-urlencoded") {
    problem = "content type \"" + req.Header("Content-Type") + "\"";
  } else if (auto form = DecodeForm(req.body, &problem)) {
    req.form = std::move(*form);
  }

  Handler handler;
  std::optional<Fault> fault;
  {
    std::lock_guard lock(state_->mu);
    // call is the action's count before this request, so the first call of each action is 0. Bad
    // and unhandled requests use up numbers too.
    req.call = state_->calls[req.action]++;
    state_->requests.push_back(req);
    // A piece's bytes stay with the handler only: a record of every upload
    // would hold whole attachments.
    if (!state_->requests.back().parts.empty()) std::string().swap(state_->requests.back().parts[0].content);
    if (!problem.empty()) {
      state_->problems.push_back(req.action + ": " + problem);
      return Reply{400, "{\"code\":400,\"message\":\"bad request\"}"};
    }
    auto h = state_->handlers.find(req.action);
    if (h == state_->handlers.end()) return Reply{404, "404 page not found", "text/plain"};
    handler = h->second;
    auto f = state_->faults.find(req.action);
    // first is compared with the 0-based call number: first = 2 alters calls 0 and 1 only, and
    // first = 0 alters every call. The fault is copied, so it still applies if ClearFaults runs
    // meanwhile.
    if (f != state_->faults.end() && (f->second.first == 0 || req.call < f->second.first)) fault = f->second;
  }

  // A held call waits after it has been recorded and counted but before its handler runs. It waits
  // outside the lock, so other requests go on.
  state_->WaitIfHeld(req.action);
  Reply reply = handler(req);
  if (!fault) return reply;
  // The delay comes after the handler, so the handler's side effects happen before the wait. When
  // gzip is set, a replaced body is compressed too.
  if (fault->delay.count() > 0) std::this_thread::sleep_for(fault->delay);
  if (fault->status != 0) reply.status = fault->status;
  if (fault->body) reply.body = *fault->body;
  if (fault->gzip) {
    reply.body = Gzip(reply.body);
    reply.headers.emplace_back("Content-Encoding", fault->encoding);
  }
  return reply;
}

void FakeServer::AddBuiltins() {
  // A later Handle of the same action replaces these built-ins.
  Handle("online", [this](const Request& req) {
    auto token = req.form.find("token");
    std::string user = token == req.form.end() ? "" : UserOf(token->second);
    if (user.empty()) return Reply{200, Reply200(1001, nullptr, "token invalid")};
    return Reply{200, Reply200(0, user, "ok")};
  });
  Handle("status", [this](const Request&) {
    int64_t now;
    {
      std::lock_guard lock(state_->mu);
      // A set timestamp is answered unchanged on every call; otherwise the answer is nanoseconds
      // since the epoch.
      now = state_->timestamp ? *state_->timestamp
                              : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    }
    return Reply{200, Reply200(0, json{{"timestamp", now}}, "ok")};
  });
  Handle("parallel", [this](const Request& req) {
    auto token = req.form.find("token");
    // Only the token is checked; the groups are not looked at here.
    if (token == req.form.end() || UserOf(token->second).empty()) {
      return Reply{200, Reply200(1001, nullptr, "token invalid")};
    }
    return Reply{200, Reply200(0, nullptr, "ok")};
  });
}

}  // namespace fake
