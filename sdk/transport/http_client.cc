#include "sdk/transport/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "common/logger/format.h"
#include "common/no_destructor.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

// Idle handles kept per client; each keeps its own connections open.
constexpr size_t kIdleHandles = 8;

void GlobalInit() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// The extra CA bundle for private deployments, "" when not set.
std::string ExtraCAFile() {
  const char* path = std::getenv("QUORVEL_CA_FILE");
  return path ? path : "";
}

// Adds the extra CA bundle to the trust store curl has set up.
CURLcode AddExtraCA(CURL*, void* ssl_ctx, void* path) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (X509_STORE_load_file(store, static_cast<const std::string*>(path)->c_str()) != 1) {
    ERR_clear_error();
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The state of one exchange, shared with curl's callbacks.
struct Exchange {
  Exchange(const Client::HeadFunc& h, const Client::BodyFunc& b, const SessionStamp* s)
      : head(h), body(b), session(s) {}
  const Client::HeadFunc& head;
  const Client::BodyFunc& body;
  const SessionStamp* session;
  std::optional<SessionHold> hold;  // while the request's bytes go out
  ReplyHead reply;
  bool encodingSeen = false;
  bool headDone = false;
  Error err;  // from head, body or the session; ends the exchange
};

// Connected, before the request is sent: holds its session, or ends the
// exchange when the session has ended or is about to.
int OnConnected(void* p, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(p);
  ex->hold.emplace(*ex->session, std::try_to_lock);
  if (*ex->hold) return CURL_PREREQFUNC_OK;
  ex->hold.reset();
  ex->err = Error::New(kSessionEnded);
  return CURL_PREREQFUNC_ABORT;
}

int OnProgress(void* p, curl_off_t, curl_off_t, curl_off_t upTotal, curl_off_t upNow) {
  auto* ex = static_cast<Exchange*>(p);
  // Body bytes count once the headers before them went out, so all is
  // handed over when the count reaches the size (an empty body: at the
  // first call after the request was written, in the step that connected).
  if (ex->hold && upNow >= upTotal) ex->hold.reset();
  if (!sessionEnding(*ex->session)) return 0;
  ex->err = Error::New(kSessionEnded);
  return 1;
}

size_t OnHeader(char* data, size_t size, size_t count, void* p) {
  auto* ex = static_cast<Exchange*>(p);
  size_t len = size * count;
  ex->hold.reset();  // the reply has begun: the request is out
  if (ex->headDone) return len;  // trailers of a chunked body
  std::string_view line = Trim(std::string_view(data, len));
  if (line.starts_with("HTTP/")) {
    // A new status line: a final reply may follow interim (1xx) ones.
    ex->reply = ReplyHead{};
    ex->encodingSeen = false;
    size_t space = line.find(' ');
    ex->reply.statusText = space == std::string_view::npos ? "" : std::string(Trim(line.substr(space + 1)));
    ex->reply.status = std::atoi(ex->reply.statusText.c_str());
    return len;
  }
  if (line.empty()) {
    if (ex->reply.status < 200) return len;
    ex->headDone = true;
    ex->err = ex->head(ex->reply);
    return ex->err ? 0 : len;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && !ex->encodingSeen &&
      EqualFold(Trim(line.substr(0, colon)), "Content-Encoding")) {
    ex->encodingSeen = true;
    ex->reply.contentEncoding = std::string(Trim(line.substr(colon + 1)));
  }
  return len;
}

size_t OnBody(char* data, size_t size, size_t count, void* p) {
  auto* ex = static_cast<Exchange*>(p);
  size_t len = size * count;
  ex->err = ex->body(std::string_view(data, len));
  return ex->err ? 0 : len;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Idle easy handles; a handle is used by one exchange at a time.
struct Client::Pool {
  std::mutex mu;
  std::vector<CURL*> idle;

  CURL* Take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);  // keeps the handle's open connections
        return h;
      }
    }
    return curl_easy_init();
  }

  void Give(CURL* h) {
    {
      std::lock_guard lock(mu);
      if (idle.size() < kIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }
};

Client::Client(const char* name, std::chrono::milliseconds timeout, bool environmentProxy)
    : name_(name), timeout_(timeout), environmentProxy_(environmentProxy), pool_(new Pool) {
  GlobalInit();
}

Client::~Client() {
  for (CURL* h : pool_->idle) curl_easy_cleanup(h);
  delete pool_;
}

Error Client::Post(const Request& req, const HeadFunc& head, const BodyFunc& body,
                   const SessionStamp* session) const {
  auto fail = [&](std::string_view reason) {
    return Error::New(logger::Format("Post \"%s\": %s", req.url, reason));
  };
  CURL* h = pool_->Take();
  if (h == nullptr) return fail("cannot create a transfer");

  curl_slist* list = nullptr;
  for (const auto& header : req.headers) list = curl_slist_append(list, header.c_str());
  // No "Expect: 100-continue" round trip and no headers beyond the caller's.
  list = curl_slist_append(list, "Expect:");
  list = curl_slist_append(list, "Accept:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);

  Exchange ex(head, body, session);
  char reason[CURL_ERROR_SIZE] = "";
  std::string caFile = ExtraCAFile();

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!environmentProxy_) curl_easy_setopt(h, CURLOPT_PROXY, "");  // "" turns every proxy off
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, AddExtraCA);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &caFile);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, reason);
  if (session != nullptr) {
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &ex);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(h);
  ex.hold.reset();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  pool_->Give(h);

  if (ex.err) return ex.err;
  if (rc != CURLE_OK) return fail(reason[0] != '\0' ? reason : curl_easy_strerror(rc));
  if (!ex.headDone) return fail("no reply");
  return {};
}

const Client& transferClient() {
  static const NoDestructor<Client> client("transferClient", std::chrono::seconds(300), true);
  return *client;
}

const Client& apiClient() {
  static const NoDestructor<Client> client("apiClient", std::chrono::seconds(10), false);
  return *client;
}

const Client& clientFor(std::string_view action) {
  return action == "upload" || action == "download" ? transferClient() : apiClient();
}

}  // namespace sdk
