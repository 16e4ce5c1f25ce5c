// A fake of the message server for tests, on 127.0.0.1 at a free port.
//
// It serves the actions the library calls (POST /<action>), records every
// request, and checks on each one the service header and the form encoding
// the library must use; requests that break them are answered 400 and noted
// in Problems(). Each action can be given a fault: another status, a delay,
// a replaced body, only the first N calls, a gzip-encoded reply.
//
// Built-in actions: "online", "status", "parallel". Further actions are
// added with Handle().
#ifndef QUORVEL_TESTS_SUPPORT_FAKE_SERVER_H_
#define QUORVEL_TESTS_SUPPORT_FAKE_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fake {

// One request as the server received it.
struct Request {
  std::string action;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::map<std::string, std::string> form;  // the decoded form
  int call = 0;                             // 0 for the action's first call, then 1, 2, ...
  // A multipart body ("upload"), part by part in order; its field parts are
  // also in form. Requests() keeps the file part without its content.
  struct Part {
    std::string name, filename, contentType, content;
  };
  std::vector<Part> parts;

  // The first value of a header (name case-insensitive), "" when absent.
  std::string Header(const std::string& name) const;
};

struct Reply {
  Reply() = default;
  Reply(int status, std::string body, std::string contentType = "application/json; charset=utf-8")
      : status(status), body(std::move(body)), contentType(std::move(contentType)) {}

  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // further headers
};

using Handler = std::function<Reply(const Request&)>;

// What to do differently for an action.
struct Fault {
  int status = 0;                        // reply status; 0 keeps the handler's
  std::chrono::milliseconds delay{0};    // wait before replying
  std::optional<std::string> body = std::nullopt;  // reply body instead of the handler's
  int first = 0;                         // only the first N calls; 0 for every call
  bool gzip = false;                     // send the body gzip-compressed
  std::string encoding = "gzip";         // the Content-Encoding sent with gzip
};

// Certificate and key files (PEM) for HTTPS.
struct TLSFiles {
  std::string certFile;
  std::string keyFile;
};

class FakeServer {
 public:
  // Starts serving HTTP, or HTTPS with tls; returns once it accepts requests.
  FakeServer();
  explicit FakeServer(const TLSFiles& tls);
  // Also serves on a chosen port (0 for a free one).
  FakeServer(const std::optional<TLSFiles>& tls, int port);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:<port>" (https with TLS).
  std::string url() const;
  int port() const { return port_; }

  // Adds or replaces the handler of an action.
  void Handle(const std::string& action, Handler handler);
  void SetFault(const std::string& action, Fault fault);
  void ClearFaults();

  // Holds the next call of action: recorded, it waits before its handler
  // until Release (at the latest until the server stops).
  void Hold(const std::string& action);
  // Polls until the held call of action waits; false after 20 seconds.
  bool AwaitHeld(const std::string& action) const;
  // Lets the held call of action go on.
  void Release(const std::string& action);

  // Requests received, in arrival order; of one action when action is given.
  std::vector<Request> Requests(const std::string& action = "") const;
  // Requests that broke the protocol, one line each.
  std::vector<std::string> Problems() const;

  // "online": a token the server accepts and the user id it answers.
  void AddUser(const std::string& token, const std::string& user);
  // "status": the timestamp to answer; the server's clock when unset.
  void SetTimestamp(std::optional<int64_t> nanos);

  // Keeps connections open for up to 100 requests, as a real server does
  // (benchmarks). Call before the first request. An idle connection then
  // holds the server's end for up to a second.
  void KeepAlive();
  // The user of a token, "" when unknown.
  std::string UserOf(const std::string& token) const;

 private:
  struct State;
  Reply Dispatch(Request req);
  void AddBuiltins();

  std::unique_ptr<State> state_;
  int port_ = 0;
  bool tls_ = false;
};

// Decodes a form body strictly as the library writes it: "k=v" pairs joined
// by "&", keys of letters, digits and "._-", values of unreserved bytes, "+"
// and "%XX" with upper-case hex. Returns nullopt and sets problem otherwise.
std::optional<std::map<std::string, std::string>> DecodeForm(const std::string& body, std::string* problem);

// Checks the parts of an "upload" as the library writes them: content type
// multipart/form-data with a boundary, first the part "file" with a file name
// and type application/octet-stream, then plain field parts without
// repeats. Returns the fields, or nullopt and sets problem.
std::optional<std::map<std::string, std::string>> DecodeUploadParts(const Request& req, std::string* problem);

// The gzip encoding of data.
std::string Gzip(const std::string& data);

}  // namespace fake

#endif  // QUORVEL_TESTS_SUPPORT_FAKE_SERVER_H_
