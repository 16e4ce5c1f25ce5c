// The server transport: form requests to the message server and the
// reading of its replies.
//
// Every action is a POST of a form to serverAddress + "/" + action with the
// headers "Content-Type: application/x-www-form-urlencoded" and
// "Quorvel-Service: true". A reply is copied raw into a writer (downloads),
// returned as text, or decoded into a reply record (sdk/reply.h).
#ifndef QUORVEL_SDK_TRANSPORT_SERVE_H_
#define QUORVEL_SDK_TRANSPORT_SERVE_H_

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/io/io.h"
#include "sdk/transport/http_client.h"
#include "sdk/transport/reply.h"
#include "sdk/result.h"

namespace sdk {

// Form fields: key to value; no repeated keys.
using Form = std::map<std::string, std::string>;

// Takes a reply body: the byte sink of every stream.
using io::Writer;

// The most a reply held in memory may grow to, after gzip decoding: far
// above any real batch of packets, far below what would exhaust the host.
inline constexpr size_t kMaxReplyBytes = size_t{64} << 20;

// A writer that keeps the body in memory, up to limit bytes; a reply that
// would grow beyond fails with "reply over <limit> bytes".
class StringWriter final : public Writer {
 public:
  explicit StringWriter(size_t limit = kMaxReplyBytes) : limit_(limit) {}
  Error Write(std::string_view bytes) override {
    if (bytes.size() > limit_ - text_.size()) {
      return Error::New("reply over " + std::to_string(limit_) + " bytes");
    }
    text_.append(bytes);
    return {};
  }
  const std::string& text() const { return text_; }
  std::string& text() { return text_; }

 private:
  size_t limit_;
  std::string text_;
};

// A value escaped as a query component: ASCII letters, digits and "-_.~"
// stay, a space becomes "+", every other byte "%XX" (upper-case hex).
std::string queryEscape(std::string_view value);

// The request body of a form: key "=" escaped value, joined by "&"; keys are
// written as they are. An empty form gives an empty body.
std::string formBody(const Form& form);

// The form as the debug line shows it: "map[k1:v1 k2:v2]" in key order;
// secrets ("token", "key", "message", "data") as "***(N bytes)" in any
// length, other values over 64 bytes as their first 16 bytes and their
// length.
std::string formLogText(const Form& form);

// Builds the request for base + "/" + action and hands it to doHTTP.
Error serveHTTP(const std::string& base, const std::string& action, const Form& form, Writer& writer);

// Sends req with the action's client, under the session of the work on
// this thread (Client::Post); for work whose session has ended
// (work_session.h) it fails with "session ended" and sends nothing. A status other than 200 fails with
// "serve http <serverAddress> <action> status <code> <status line>" before
// any byte reaches the writer; a body whose Content-Encoding is exactly
// "gzip" is decoded. Bytes written before a failure stay in the writer.
Error doHTTP(const std::string& action, const Request& req, Writer& writer);

// serveHTTP with serverAddress, followed by the DEBUG line
// "serve http <address> <action> <form> duration <elapsed>", also on failure.
Error serve(const std::string& action, const Form& form, Writer& writer);

// The whole reply as text, or failure 9001 "serve <action> err <error>".
std::string serveString(const std::string& action, const Form& form);

// Like serveString, and decodes the reply into record (which the caller
// presets); a reply that does not decode gives failure 9001
// "serve <action> json err <error>". Returns the reply text as received.
template <typename Record>
std::string serveJSON(const std::string& action, const Form& form, Record& record);
// serveJSON that also says whether the call or the decoding failed.
template <typename Record>
Result<std::string> serveJSONChecked(const std::string& action, const Form& form, Record& record);

namespace serve_internal {
// serve into a buffer: the reply text, or the failure result.
Result<std::string> serveText(const std::string& action, const Form& form);
// Called with the action of every request that passed doHTTP's session
// check, before it is sent; null for none (tests).
void setAfterSessionCheckForTesting(void (*hook)(const std::string& action));
}  // namespace serve_internal

template <typename Record>
Result<std::string> serveJSONChecked(const std::string& action, const Form& form, Record& record) {
  Result<std::string> r = serve_internal::serveText(action, form);
  if (r.err) return r;
  if (Error err = DecodeReply(r.value, record)) {
    return {failure(kServeFailure, "serve " + action + " json err " + err.text()), err};
  }
  return r;
}

template <typename Record>
std::string serveJSON(const std::string& action, const Form& form, Record& record) {
  return serveJSONChecked(action, form, record).value;
}

}  // namespace sdk

#endif  // QUORVEL_SDK_TRANSPORT_SERVE_H_
