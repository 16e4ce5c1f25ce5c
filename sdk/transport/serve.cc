/*
 * Sends each action to the server as a form-encoded POST and streams or buffers the reply. serve
 * calls serveHTTP, which encodes the form through formBody and queryEscape and passes the request
 * to doHTTP. doHTTP checks the thread's work session, rejects any status other than 200 in the
 * head callback, and sends body bytes either straight to the writer or through a Gunzip that feeds
 * it. serve then writes one DEBUG line with the secrets masked by formLogText. serveText and
 * serveString keep the reply in a StringWriter, whose default cap is kMaxReplyBytes.
 */
#include "sdk/transport/serve.h"
#include "sdk/work_session.h"

#include <atomic>
#include <chrono>

#include "common/logger/logger.h"
#include "sdk/duration.h"
#include "sdk/transport/gunzip.h"
#include "sdk/transport/json.h"
#include "sdk/session_values.h"

namespace sdk {

namespace {

// Each nibble of a byte indexes this table for a %XX escape.
constexpr char kHexUpper[] = "0123456789ABCDEF";
// Values longer than this are cut in the debug line.
constexpr size_t kLoggedValueMax = 64;
// The part of a cut value that is kept: a 65-byte value logs as its first 16 bytes followed by
// "...(65 bytes)".
constexpr size_t kLoggedValueHead = 16;

// Fields that carry secrets: the session token, attachment keys, packets and
// note contents. Only their length is logged, whatever it is.
bool SecretField(std::string_view key) {
  // The matches are exact and case-sensitive, and these keys are masked even when their value is
  // empty.
  return key == "token" || key == "key" || key == "message" || key == "data";
}

// A test hook that runs between doHTTP's session check and the send. It is atomic so a test can
// set it while other threads are serving.
std::atomic<void (*)(const std::string&)> afterSessionCheck{nullptr};

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string queryEscape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Each byte is taken as unsigned char so bytes from 0x80 up index the table correctly: 0xE9
  // becomes %E9. A space becomes "+", and a literal "+" becomes %2B, so the two stay distinct.
  for (unsigned char c : value) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 0xF];
    }
  }
  return out;
}

std::string formBody(const Form& form) {
  std::string body;
  // Form is a std::map, so fields go out in key order. Each field is prefixed with "&", and the
  // first one is removed afterwards.
  for (const auto& [key, value] : form) {
    body += '&';
    body += key;
    body += '=';
    body += queryEscape(value);
  }
  if (!body.empty()) body.erase(0, 1);  // the leading "&"
  return body;
}

std::string formLogText(const Form& form) {
  return logger::MapText(form, [](const std::string& key, const std::string& value) {
    // Secrets are checked before length, so a long token never shows its head; a value of exactly
    // 64 bytes is logged whole.
    if (SecretField(key)) return logger::Format("***(%d bytes)", value.size());
    if (value.size() > kLoggedValueMax) {
      return logger::Format("%s...(%d bytes)", std::string_view(value).substr(0, kLoggedValueHead),
                            value.size());
    }
    return value;
  });
}

Error serveHTTP(const std::string& base, const std::string& action, const Form& form, Writer& writer) {
  Request req;
  req.url = base + "/" + action;
  req.body = formBody(form);
  req.headers = {"Content-Type: application/x-www-form-urlencoded", "Quorvel-Service: true"};
  return doHTTP(action, req, writer);
}

Error doHTTP(const std::string& action, const Request& req, Writer& writer) {
  // Its token and address are its session's: sent now, they would act for
  // an account that is gone. Checked again as it is sent (Client::Post).
  if (workSessionEnded()) return Error::New(kSessionEnded);
  // Runs only after the session check has passed.
  if (auto hook = afterSessionCheck.load()) hook(action);
  std::unique_ptr<Gunzip> gunzip;
  // Runs once per exchange, when the headers are in. A status other than 200 ends the exchange
  // before any body byte reaches writer. Only the exact value "gzip" installs a decoder that
  // forwards decoded bytes to writer, so a writer's size limit applies to the decoded size.
  auto head = [&](const ReplyHead& reply) -> Error {
    if (reply.status != 200) {
      return Error::New(logger::Format("serve http %s %s status %d %s", serverAddress(), action,
                                       reply.status, reply.statusText));
    }
    if (reply.contentEncoding == "gzip") {
      gunzip = std::make_unique<Gunzip>([&](std::string_view bytes) { return writer.Write(bytes); });
    }
    return {};
  };
  auto body = [&](std::string_view bytes) -> Error {
    return gunzip ? gunzip->Write(bytes) : writer.Write(bytes);
  };
  // Post gets this thread's work session, so the send is held against the session ending. On
  // failure, Close is skipped and any bytes already written stay in writer.
  if (Error err = clientFor(action).Post(req, head, body, workSessionOfThread())) return err;
  // Close ends the gzip stream and reports a body that stopped early.
  return gunzip ? gunzip->Close() : Error();
}

Error serve(const std::string& action, const Form& form, Writer& writer) {
  auto start = std::chrono::steady_clock::now();
  // The address is read once, so the request and the debug line name the same server.
  std::string base = serverAddress();
  Error err = serveHTTP(base, action, form, writer);
  // The debug line is written whether or not err is set.
  logger::Debug("serve http %s %s %s duration %s", base, action, formLogText(form),
                FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now() - start).count()));
  return err;
}

namespace serve_internal {

Result<std::string> serveText(const std::string& action, const Form& form) {
  StringWriter buffer;
  if (Error err = serve(action, form, buffer)) {
    // The value is the failure JSON, for example failure 9001 "serve online err <error>", and err
    // keeps the transport error; callers that read only the value still get JSON text.
    return {failure(kServeFailure, "serve " + action + " err " + err.text()), err};
  }
  return {std::move(buffer.text()), {}};
}

void setAfterSessionCheckForTesting(void (*hook)(const std::string& action)) { afterSessionCheck = hook; }

}  // namespace serve_internal

// The error is dropped here, so callers see a failure only through the returned failure JSON.
std::string serveString(const std::string& action, const Form& form) {
  return serve_internal::serveText(action, form).value;
}

}  // namespace sdk
