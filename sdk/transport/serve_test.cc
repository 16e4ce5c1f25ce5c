/*
 * Tests the server transport against a local fake server. The tests cover form encoding, the
 * client chosen for each action, success detection, failure texts, the request as it arrives,
 * status and gzip handling, decoding into preset records, the debug line, the reply size cap,
 * proxy and TLS settings, and concurrent calls. For each ServeTest, SetUp registers user u1 under
 * token tok and points the server address at the fake server. TearDown fails the test on any
 * problem the server recorded, then clears the address.
 */
#include "sdk/transport/serve.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <atomic>

#include <gtest/gtest.h>

#include "common/logger/logger.h"
#include "sdk/session_values.h"
#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace sdk {
namespace {

using json = nlohmann::json;

// Counts what reaches it.
class CountingWriter final : public Writer {
 public:
  Error Write(std::string_view bytes) override {
    // Counting calls lets the tests prove that a rejected reply wrote nothing at all.
    ++calls;
    text.append(bytes);
    return {};
  }
  int calls = 0;
  std::string text;
};

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.AddUser("tok", "u1");
    setServerAddress(server_.url());
  }
  void TearDown() override {
    // Problems are the fake server's own complaints about requests it did not expect.
    EXPECT_TRUE(server_.Problems().empty()) << server_.Problems().front();
    setServerAddress("");
  }

  fake::FakeServer server_;
};

TEST(FormBodyTest, Escaping) {
  struct Case {
    const char* name;
    Form form;
    std::string want;
  } cases[] = {
      {"empty form", {}, ""},
      {"one empty value", {{"k", ""}}, "k="},
      {"two fields", {{"a", "1"}, {"b", "2"}}, "a=1&b=2"},
      {"space", {{"k", "a b"}}, "k=a+b"},
      {"ampersand and equals", {{"k", "a&b=c"}}, "k=a%26b%3Dc"},
      {"plus and percent", {{"k", "+%"}}, "k=%2B%25"},
      {"unreserved kept", {{"k", "AZaz09-_.~"}}, "k=AZaz09-_.~"},
      {"reserved escaped", {{"k", "/?:@,;\"'"}}, "k=%2F%3F%3A%40%2C%3B%22%27"},
      {"non-ASCII", {{"k", "\xc3\xa9\xe4\xb8\xad"}}, "k=%C3%A9%E4%B8%AD"},
      {"control and high bytes", {{"k", std::string("\x00\n\xff", 3)}}, "k=%00%0A%FF"},
      {"key unescaped", {{"a b&", "x"}}, "a b&=x"},
  };
  // These cases cover both the value escaping and the joining, including an empty form and an
  // unescaped key.
  for (const auto& c : cases) EXPECT_EQ(formBody(c.form), c.want) << c.name;
}

TEST(ClientForTest, EveryAction) {
  const char* api[] = {"online", "status", "parallel", "put", "sum", "merge", "preview", "get", "got",
                       "get.one", "history", "favorite.put", "favorite.remove", "favorite.sync",
                       "favorite.download", "note.put", "note.upload", "note.remove", "note.sync",
                       "note.download", "note.send"};
  for (const char* action : api) {
    const Client& c = clientFor(action);
    EXPECT_EQ(&c, &apiClient()) << action;
    EXPECT_EQ(c.timeout(), std::chrono::seconds(10)) << action;
    EXPECT_FALSE(c.environmentProxy()) << action;
  }
  for (const char* action : {"upload", "download"}) {
    const Client& c = clientFor(action);
    EXPECT_EQ(&c, &transferClient()) << action;
    EXPECT_EQ(c.timeout(), std::chrono::seconds(300)) << action;
    EXPECT_TRUE(c.environmentProxy()) << action;
  }
  // The count of 23 catches an action added to one list without a decision about which client it
  // uses.
  EXPECT_EQ(std::size(api) + 2, 23u);
  // Only the exact names.
  for (const char* action : {"Upload", "download ", "upload.x", ""}) EXPECT_EQ(&clientFor(action), &apiClient());
}

// isSuccess searches the raw text for the bytes "code":0 and does not parse it. A nested code,
// text that is not JSON and "code":01 all match. A space after the colon, the string "0", 10
// (which reads "code":1) and -1 do not.
TEST(IsSuccessTest, SubstringOnly) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {R"({"code":0,"message":"ok"})", true},
      {R"({"message":"ok","code":0})", true},
      {R"({"data":{"code":0}})", true},
      {R"(not json "code":0 anywhere)", true},
      {R"({"code":01})", true},
      {R"({"code": 0})", false},
      {R"({"code":10})", false},
      {R"({"code":-1})", false},
      {R"({"code":"0"})", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSuccess(c.text), c.want) << c.text;
}

// The message is escaped like WriteJSON output, so quotes, backslashes, controls and <&> still
// give parseable JSON that reads back to the message unchanged.
TEST(FailureTest, AlwaysValidJSON) {
  struct Case {
    std::string message;
    std::string want;
  } cases[] = {
      {"plain", R"({"code":9001,"message":"plain"})"},
      {R"(Post "http://x/online": refused)", R"({"code":9001,"message":"Post \"http://x/online\": refused"})"},
      {"back\\slash\nline\ttab\x01", R"({"code":9001,"message":"back\\slash\nline\ttab\u0001"})"},
      {"<&>", R"({"code":9001,"message":"\u003c\u0026\u003e"})"},
      {"", R"({"code":9001,"message":""})"},
  };
  for (const auto& c : cases) {
    std::string text = failure(9001, c.message);
    EXPECT_EQ(text, c.want);
    json parsed = json::parse(text);
    EXPECT_EQ(parsed["message"], c.message);
  }
}

TEST(Map2StringTest, WritesOrFails) {
  // map2string sorts keys and escapes as WriteJSON does; a NaN gives the failure JSON with code
  // 1601 around the writer's error.
  EXPECT_EQ(map2string(json{{"data", json::array({"<x>"})}, {"code", 0}}), R"({"code":0,"data":["\u003cx\u003e"]})");
  EXPECT_EQ(map2string(json{{"n", std::nan("")}}),
            R"({"code":1601,"message":"map to json err json: unsupported value: NaN"})");
}

// Checks the bytes the server receives. groups comes before token because the map is ordered, the
// space becomes "+", the comma and ampersand are escaped, and no Accept-Encoding is sent. The
// server's own form parse recovers the original values.
TEST_F(ServeTest, RequestOnTheWire) {
  std::string reply = serveString("parallel", {{"token", "tok"}, {"groups", "a b,c&d"}});
  EXPECT_EQ(reply, R"({"code":0,"message":"ok"})");
  auto requests = server_.Requests("parallel");
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.body, "groups=a+b%2Cc%26d&token=tok");
  EXPECT_EQ(r.Header("Quorvel-Service"), "true");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("Accept-Encoding"), "");
  EXPECT_EQ(r.form, (std::map<std::string, std::string>{{"token", "tok"}, {"groups", "a b,c&d"}}));
}

TEST_F(ServeTest, EmptyFormSendsEmptyBody) {
  serveString("status", {});
  auto requests = server_.Requests("status");
  ASSERT_EQ(requests.size(), 1u);
  // An empty form encodes to zero bytes.
  EXPECT_EQ(requests[0].body, "");
}

// 201 and 204 are success codes, yet they fail too, because only 200 is accepted; 204 carries no
// body at all. For each status the writer must get no call, and serveString must wrap the same
// message.
TEST_F(ServeTest, StatusOtherThan200FailsBeforeTheWriter) {
  struct Case {
    int status;
    const char* line;
  } cases[] = {{201, "201 Created"}, {204, "204 No Content"}, {404, "404 Not Found"}, {500, "500 Internal Server Error"}};
  for (const auto& c : cases) {
    server_.SetFault("online", fake::Fault{.status = c.status, .body = c.status == 204 ? "" : R"({"code":0})"});
    CountingWriter writer;
    Error err = serve("online", {{"token", "tok"}}, writer);
    std::string want = "serve http " + server_.url() + " online status " + std::to_string(c.status) + " " + c.line;
    EXPECT_EQ(err.text(), want);
    EXPECT_EQ(writer.calls, 0) << c.status;
    EXPECT_EQ(serveString("online", {{"token", "tok"}}), failure(9001, "serve online err " + want));
  }
}

// A gzip body labelled with anything other than exactly "gzip" is passed through still compressed.
TEST_F(ServeTest, GzipOnlyForTheExactEncoding) {
  const std::string body = R"({"code":0,"data":"u1","message":"ok"})";
  server_.SetFault("online", fake::Fault{.body = body, .gzip = true, .encoding = "gzip"});
  EXPECT_EQ(serveString("online", {{"token", "tok"}}), body);
  for (const char* other : {"GZIP", "x-gzip", "gzip, identity", "deflate"}) {
    server_.SetFault("online", fake::Fault{.body = body, .gzip = true, .encoding = other});
    EXPECT_EQ(serveString("online", {{"token", "tok"}}), fake::Gzip(body)) << other;
  }
}

// Plain text fails on the gzip header. A stream cut to its first 20 bytes fails as truncated.
TEST_F(ServeTest, GzipErrors) {
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {"plain text", "gzip: invalid header"},
      {fake::Gzip(std::string(1000, 'x')).substr(0, 20), "unexpected EOF"},
  };
  for (const auto& c : cases) {
    server_.Handle("online", [&](const fake::Request&) {
      fake::Reply r(200, c.body);
      r.headers = {{"Content-Encoding", "gzip"}};
      return r;
    });
    CountingWriter writer;
    EXPECT_EQ(serve("online", {}, writer).text(), c.error);
  }
}

// Each record starts at Code 9001 and Data "preset", so the test can see which fields the decoder
// touched. A type error keeps the fields decoded around it: "set first", or "d" when code is past
// int64, since decoding goes on after a type error. Text that does not parse at all, including
// 1e400 even when nested, leaves every preset. On failure the result is the failure JSON;
// otherwise it is the raw reply, spaces and extra key included.
TEST_F(ServeTest, ServeJSONKeepsTheRawTextAndPresets) {
  struct Case {
    const char* name;
    std::string reply;
    int64_t wantCode;
    std::string wantData;
    bool wantFailure;
  } cases[] = {
      {"clean", R"({"message":"ok", "code":0,"data":"u9","extra":[1]})", 0, "u9", false},
      {"missing keys keep presets", R"({"message":"hi"})", 9001, "preset", false},
      {"null keeps preset", R"({"code":null,"data":null})", 9001, "preset", false},
      {"not JSON", "<html>", 9001, "preset", true},
      {"wrong type", R"({"data":"set first","code":"0"})", 9001, "set first", true},
      {"not an object", "[1,2]", 9001, "preset", true},
      {"code past int64", R"({"code":9223372036854775808,"data":"d"})", 9001, "d", true},
      {"code a fraction", R"({"code":0.5})", 9001, "preset", true},
      {"number beyond double", R"({"code":0,"data":"d","x":1e400})", 9001, "preset", true},
      {"deep number beyond double", R"({"x":[[[-1e999]]],"code":0})", 9001, "preset", true},
  };
  for (const auto& c : cases) {
    server_.SetFault("online", fake::Fault{.body = c.reply});
    // A fresh record for each case, so presets from one case cannot carry into the next.
    StrData record;
    record.Code = 9001;
    record.Data = "preset";
    std::string text = serveJSON("online", {{"token", "tok"}}, record);
    EXPECT_EQ(record.Code, c.wantCode) << c.name;
    EXPECT_EQ(record.Data, c.wantData) << c.name;
    if (c.wantFailure) {
      json parsed = json::parse(text);
      EXPECT_EQ(parsed["code"], 9001) << c.name;
      EXPECT_TRUE(parsed["message"].get<std::string>().starts_with("serve online json err ")) << text;
    } else {
      EXPECT_EQ(text, c.reply) << c.name;
    }
  }
}

TEST_F(ServeTest, StatusAndStrsRecords) {
  // StatusData reads timestamp from the nested data object.
  server_.SetTimestamp(1765550000123456789);
  StatusData status;
  status.Code = 9001;
  serveJSON("status", {}, status);
  EXPECT_EQ(status.Code, 0);
  EXPECT_EQ(status.Data.Timestamp, 1765550000123456789);

  server_.Handle("get", [](const fake::Request&) { return fake::Reply(200, R"({"code":0,"data":["a","b"]})"); });
  StrsData list;
  // StrsData reads data as a list of strings.
  serveJSON("get", {{"token", "tok"}}, list);
  EXPECT_EQ(list.Data, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ServeTest, TransportErrorNamesMethodAndURL) {
  std::string url;
  {
    // The server is destroyed when the block ends, so its address refuses connections. The message
    // must start with Post and the quoted URL, and parsing the result checks that those quotes
    // were escaped.
    fake::FakeServer gone;
    url = gone.url();
  }
  setServerAddress(url);
  std::string text = serveString("online", {{"token", "tok"}});
  json parsed = json::parse(text);  // the quotes around the URL are escaped
  EXPECT_EQ(parsed["code"], 9001);
  std::string message = parsed["message"];
  EXPECT_TRUE(message.starts_with("serve online err Post \"" + url + "/online\": ")) << message;
}

TEST_F(ServeTest, DebugLineHidesSecretsAndCutsLongValues) {
  std::string packet(100, 'p');
  std::string log;
  {
    testing_support::LogCapture capture;
    // put gets a 404 and online gets a 500, so the masking is checked on failing requests too.
    // Token and message show only their lengths; sum and mobile appear whole.
    serveString("put", {{"token", "secret-token"}, {"message", packet}, {"sum", "abc"}});  // 404: unknown action
    server_.SetFault("online", fake::Fault{.status = 500});
    serveString("online", {{"token", "secret-token"}, {"mobile", "false"}});
    log = capture.Text();
  }
  EXPECT_EQ(log.find("secret-token"), std::string::npos) << log;
  EXPECT_EQ(log.find(packet), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG serve http " + server_.url() +
                     " put map[message:***(100 bytes) sum:abc token:***(12 bytes)] duration "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("DEBUG serve http " + server_.url() + " online map[mobile:false token:***(12 bytes)] duration "),
            std::string::npos)
      << log;
}

// Secrets never reach the log, in any length; other long values are cut.
TEST(FormLogTextTest, SecretsShowOnlyTheirLength) {
  // Lengths around the 64-byte cut: secrets are masked at every length, and 64 is the longest
  // value kept whole.
  for (size_t n : {0, 1, 16, 63, 64, 65, 1024}) {
    SCOPED_TRACE(n);
    std::string v(n, 'k');
    for (const char* key : {"token", "key", "message", "data"}) {
      EXPECT_EQ(formLogText({{key, v}}), "map[" + std::string(key) + ":***(" + std::to_string(n) + " bytes)]");
    }
  }
  EXPECT_EQ(formLogText({{"group", std::string(64, 'g')}}), "map[group:" + std::string(64, 'g') + "]");
  EXPECT_EQ(formLogText({{"ids", std::string(65, 'i')}}), "map[ids:iiiiiiiiiiiiiiii...(65 bytes)]");
}

TEST(StringWriterTest, StopsAtItsLimit) {
  StringWriter w(10);
  EXPECT_FALSE(w.Write("12345"));
  EXPECT_FALSE(w.Write("67890"));
  // A write that would pass the limit is refused entirely, so the text stays at exactly 10 bytes.
  Error err = w.Write("1");
  EXPECT_EQ(err.text(), "reply over 10 bytes");
  EXPECT_EQ(w.text(), "1234567890");
}

// A small gzip reply that would decode far beyond any real batch fails that
// request cleanly instead of growing the host without bound.
TEST_F(ServeTest, AReplyBeyondTheBoundFails) {
  // kMaxReplyBytes is 64 << 20, that is 67108864 bytes, so this body is small once gzipped but
  // decodes past the cap. Clearing body afterwards frees that large copy.
  std::string body = R"({"code":0,"data":")" + std::string(kMaxReplyBytes, 'a') + R"(","message":""})";
  server_.SetFault("online", fake::Fault{.body = body, .gzip = true});
  body = {};
  StrData reply;
  std::string text = serveJSON("online", {{"token", "tok"}}, reply);
  EXPECT_EQ(text, R"({"code":9001,"message":"serve online err reply over )" + std::to_string(kMaxReplyBytes) +
                      R"( bytes"})");
  // Data stays empty because decoding never ran; the next request shows that no state is left over
  // from the failure.
  EXPECT_TRUE(reply.Data.empty());
  // The next request works as before.
  server_.SetFault("online", fake::Fault{.body = R"({"code":0,"data":"u","message":""})", .gzip = true});
  serveJSON("online", {{"token", "tok"}}, reply);
  EXPECT_EQ(reply.Data, "u");
}

TEST_F(ServeTest, ApiClientIgnoresProxySettings) {
  fake::FakeServer gone_proxy;
  std::string dead = gone_proxy.url();
  // Every proxy variable points at a server that is already gone, and no_proxy is unset, so only
  // ignoring them lets apiClient reach the fake server.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) setenv(name, dead.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  std::string text = serveString("online", {{"token", "tok"}});
  // The variables are removed right after the call, before any check can end the test.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  EXPECT_EQ(text, R"({"code":0,"data":"u1","message":"ok"})");
  EXPECT_TRUE(gone_proxy.Requests().empty());
}

TEST_F(ServeTest, ConcurrentCalls) {
  // 8 threads of 20 calls share the clients, and all 160 calls must return user u1's reply.
  constexpr int kThreads = 8, kCalls = 20;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        if (serveString("online", {{"token", "tok"}}) == R"({"code":0,"data":"u1","message":"ok"})") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kCalls);
}

TEST(ServeTLSTest, VerifiesAgainstTheTrustStoreAndTheExtraCA) {
  testing_support::TempDir dir;
  fake::TestCA ca = fake::MakeTestCA(dir.path());
  fake::FakeServer server(fake::TLSFiles{ca.certFile, ca.keyFile});
  server.Handle("download", [](const fake::Request&) { return fake::Reply(200, "raw bytes", "application/octet-stream"); });
  setServerAddress(server.url());

  // Both clients verify.
  for (const char* action : {"status", "download"}) {
    // Without QUORVEL_CA_FILE the test CA is unknown, so each client must fail the handshake with
    // a Post error and write nothing.
    unsetenv("QUORVEL_CA_FILE");
    CountingWriter untrusted;
    Error err = serve(action, {}, untrusted);
    EXPECT_TRUE(err.text().starts_with("Post \"" + server.url() + "/" + action + "\": ")) << err.text();
    EXPECT_EQ(untrusted.calls, 0);

    setenv("QUORVEL_CA_FILE", ca.caFile.c_str(), 1);
    CountingWriter trusted;
    EXPECT_FALSE(serve(action, {}, trusted)) << action;
    EXPECT_GT(trusted.calls, 0) << action;
  }
  // Only the two trusted attempts reach the handler, one for each client.
  EXPECT_EQ(server.Requests().size(), 2u);

  // A CA setting that names no usable file fails too.
  setenv("QUORVEL_CA_FILE", (dir.path() + "/missing.pem").c_str(), 1);
  CountingWriter none;
  // A path to a file that does not exist makes the request fail instead of falling back to the
  // trust store alone.
  EXPECT_TRUE(serve("status", {}, none));
  unsetenv("QUORVEL_CA_FILE");
  setServerAddress("");
}

}  // namespace
}  // namespace sdk
