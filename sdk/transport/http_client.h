// The two shared HTTP clients of the server transport, on libcurl.
//
// Every server certificate is verified against the system trust store plus
// the CA bundle named by the environment variable QUORVEL_CA_FILE, if set
// (for private deployments). apiClient allows 10 seconds per exchange and
// never uses a proxy; transferClient allows 300 seconds and honours the
// environment's proxy settings. Both keep connections for reuse and are
// safe to use from many threads at once.
#ifndef QUORVEL_SDK_TRANSPORT_HTTP_CLIENT_H_
#define QUORVEL_SDK_TRANSPORT_HTTP_CLIENT_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace sdk {

struct SessionStamp;

// One POST request.
struct Request {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
};

// The start of the final reply.
struct ReplyHead {
  int status = 0;
  std::string statusText;       // the status line after the protocol: "404 Not Found"
  std::string contentEncoding;  // first "Content-Encoding" value, "" when absent
};

class Client {
 public:
  // Called once the reply's headers are in. An error ends the exchange
  // before any byte of the body is read, and Post returns it.
  using HeadFunc = std::function<Error(const ReplyHead&)>;
  // Takes the body piece by piece. An error ends the exchange; Post returns it.
  using BodyFunc = std::function<Error(std::string_view)>;

  Client(const char* name, std::chrono::milliseconds timeout, bool environmentProxy);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends req. A transport failure reads
  //   Post "<url>": <reason>
  // With a session, the request's bytes go out only under a hold of it
  // (work_session.h), taken without waiting once connected and kept until
  // its last byte is handed over or the reply begins: none goes out after
  // Init or Offline has ended the session. A switch that waits, or a
  // session that has ended, ends the exchange at curl's next progress call
  // with "session ended", so the switch never waits long for a transfer.
  Error Post(const Request& req, const HeadFunc& head, const BodyFunc& body,
             const SessionStamp* session = nullptr) const;

  const char* name() const { return name_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  bool environmentProxy() const { return environmentProxy_; }

 private:
  struct Pool;
  const char* name_;
  std::chrono::milliseconds timeout_;
  bool environmentProxy_;
  Pool* pool_;
};

// The client for uploads and downloads of attachments.
const Client& transferClient();
// The client for every other action.
const Client& apiClient();
// transferClient for exactly "upload" and "download", else apiClient.
const Client& clientFor(std::string_view action);

}  // namespace sdk

#endif  // QUORVEL_SDK_TRANSPORT_HTTP_CLIENT_H_
