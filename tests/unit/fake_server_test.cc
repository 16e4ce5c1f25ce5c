// The fake message server's own checks, faults and standalone program.
#include "tests/support/fake_server.h"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

// This gives posix_spawn the test's own environment to pass to the child.
extern char** environ;

namespace fake {
namespace {

// By default the service header is set to "true". Tests pass no headers or another value to check
// that the server refuses the request.
httplib::Result Post(const std::string& url, const std::string& action, const std::string& body,
                     httplib::Headers headers = {{"Quorvel-Service", "true"}}) {
  httplib::Client client(url);
  return client.Post(("/" + action).c_str(), headers, body, "application/x-www-form-urlencoded");
}

// An empty body is an empty form, an empty value is allowed, and '+' and percent escapes are
// decoded. Stray '&' at either end, a key without '=', a repeated key, a cut-short escape and raw
// spaces or slashes are refused with a problem text.
TEST(DecodeFormTest, StrictEncoding) {
  struct Case {
    const char* body;
    bool ok;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"", true, {}},
      {"k=", true, {{"k", ""}}},
      {"a=1&b=x+y%26%C3%A9", true, {{"a", "1"}, {"b", "x y&\xc3\xa9"}}},
      {"&a=1", false, {}},
      {"a=1&", false, {}},
      {"a", false, {}},
      {"a=1&a=2", false, {}},
      {"a=%c3", false, {}},
      {"a=%C", false, {}},
      {"a=x y", false, {}},
      {"a=x/y", false, {}},
      {"a b=1", false, {}},
  };
  for (const auto& c : cases) {
    std::string problem;
    auto form = DecodeForm(c.body, &problem);
    EXPECT_EQ(form.has_value(), c.ok) << c.body;
    if (form) {
      EXPECT_EQ(*form, c.want) << c.body;
    } else {
      EXPECT_FALSE(problem.empty()) << c.body;
    }
  }
}

// All three refusals count as problems and as recorded requests. The counts are checked before the
// unknown action, which gets 404.
TEST(FakeServerTest, RejectsRequestsThatBreakTheProtocol) {
  FakeServer server;
  auto missing = Post(server.url(), "status", "", {});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  auto wrong = Post(server.url(), "status", "", {{"Quorvel-Service", "yes"}});
  EXPECT_EQ(wrong->status, 400);
  auto badForm = Post(server.url(), "online", "token=a b");
  EXPECT_EQ(badForm->status, 400);
  EXPECT_EQ(server.Problems().size(), 3u);
  EXPECT_EQ(server.Requests().size(), 3u);  // recorded all the same
  auto unknown = Post(server.url(), "nothing", "");
  EXPECT_EQ(unknown->status, 404);
}

// With first = 2, the first two calls get the fault and the third is served normally. Calls are
// numbered from zero, so the third request has call 2.
TEST(FakeServerTest, FaultsApplyToTheFirstCalls) {
  FakeServer server;
  server.AddUser("t", "u");
  server.SetFault("online", Fault{.status = 503, .body = "down", .first = 2});
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) statuses.push_back(Post(server.url(), "online", "token=t")->status);
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200}));
  auto requests = server.Requests("online");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].call, 2);
  EXPECT_EQ(requests[2].form.at("token"), "t");
  EXPECT_TRUE(server.Problems().empty());
}

// A fixed timestamp makes the expected body known, so the reply can be compared byte for byte with
// its gzip form under the chosen Content-Encoding.
TEST(FakeServerTest, GzipFault) {
  FakeServer server;
  server.SetTimestamp(7);
  server.SetFault("status", Fault{.gzip = true, .encoding = "x-gzip"});
  auto r = Post(server.url(), "status", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Encoding"), "x-gzip");
  EXPECT_EQ(r->body, Gzip(R"({"code":0,"data":{"timestamp":7},"message":"ok"})"));
}

#ifdef FAKE_MESSAGE_SERVER_PATH
// The backlog of the IPv4 listening socket at port, as the kernel's socket
// diagnostics report it, or -1.
long ListenBacklog(int port) {
  // Asks the kernel for a dump of IPv4 TCP sockets in the listening state, which is state 10. For
  // listening sockets, idiag_wqueue holds the backlog limit.
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = 1u << 10;  // listening
  long backlog = -1;
  if (::send(fd, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
    // Replies are read until NLMSG_DONE, an error message or a failed recv. If several sockets
    // match the port, the last one wins.
    alignas(nlmsghdr) char buf[16384];
    for (bool done = false; !done;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      // NLMSG_NEXT subtracts each message's length from n, so NLMSG_OK stops at the end of the
      // bytes received.
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        auto* msg = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
        if (ntohs(msg->id.idiag_sport) == port) backlog = msg->idiag_wqueue;
      }
    }
  }
  ::close(fd);
  return backlog;
}

// A burst of clients finds room in the queue of pending connections, as on
// a real server, which listens with the system's largest backlog.
TEST(FakeServerTest, ListensWithTheSystemsLargestBacklog) {
  long most = -1;
  if (std::FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    if (std::fscanf(f, "%ld", &most) != 1) most = -1;
    std::fclose(f);
  }
  // When somaxconn cannot be read, there is nothing to compare against, so the test is skipped.
  if (most < 0) GTEST_SKIP() << "no somaxconn";
  FakeServer server;
  // The kernel caps any requested backlog at somaxconn, so the expected value is the smaller of
  // that and SOMAXCONN.
  EXPECT_EQ(ListenBacklog(server.port()), std::min(most, static_cast<long>(SOMAXCONN)));
}

TEST(FakeServerProgramTest, ServesUntilTerminated) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes to the pipe's write end, and the child does not inherit the read end.
  // The parent closes its own write end, so fgets sees end of file if the child exits without
  // printing.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {FAKE_MESSAGE_SERVER_PATH, "--user", "tok=u7", nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  FILE* in = fdopen(out[0], "r");
  char line[256] = "";
  ASSERT_NE(fgets(line, sizeof line, in), nullptr);
  std::string text = line;
  ASSERT_TRUE(text.starts_with("listening on http://127.0.0.1:")) << text;
  std::string url = text.substr(13, text.size() - 14);
  auto r = Post(url, "online", "mobile=false&token=tok");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"code":0,"data":"u7","message":"ok"})");

  // SIGTERM must end the program normally with exit status 0, and waitpid also reaps the child.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fclose(in);
}
#endif

}  // namespace
}  // namespace fake
