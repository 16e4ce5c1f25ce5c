// The command server's peers: a client that reads gets every reply, however
// many commands it sends at once and however large the screen; a client that
// does not read cannot take the memory; the connections of a port, and the
// two ports, take turns, and a port serves while its command waits for the
// main thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <gtest/gtest.h>

#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/noise_window.h"
#include "Snapwell/tests/pattern_window.h"
#include "Snapwell/tests/snapwell_process.h"
#include "Snapwell/tests/ws_client.h"

// Last: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace snapwell::test {
namespace {

using Clock = std::chrono::steady_clock;

const milliseconds kStart{15000};
const milliseconds kReply{60000};
constexpr uint64_t MiB = uint64_t{1} << 20;
// The connections a port takes.
constexpr int kPlaces = 40;

std::string Encoded(const std::string& json) {
  return "1" + QUrl::toPercentEncoding(QByteArray::fromStdString(json)).toStdString();
}

const std::string kFullScreen = Encoded("{\"AutoCaptureFlag\":2}");
const std::string kEcho = Encoded("{\"command\":\"echo\"}");

std::string Area(int x, int y, int width, int height) {
  return "{\"AutoCaptureFlag\":1,\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
         ",\"Width\":" + std::to_string(width) + ",\"Height\":" + std::to_string(height) + "}";
}

QJsonObject ReplyObject(const Frame& f) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(f.payload.substr(1))).object();
}

bool IsEchoReply(const std::optional<Frame>& f) {
  return f && ReplyObject(*f).value("command").toString() == "echo";
}

// The resident size of a process, in bytes.
uint64_t ResidentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Holds the X server for this client alone while it lives: Snapwell's main
// thread stops at its next request, its server threads run on.
class ServerGrab {
 public:
  explicit ServerGrab(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    XGrabServer(display_);
    XSync(display_, False);
  }
  ~ServerGrab() { Release(); }
  bool held() const { return display_ != nullptr; }
  void Release() {
    if (!display_) return;
    XUngrabServer(display_);
    XCloseDisplay(display_);
    display_ = nullptr;
  }

 private:
  Display* display_;
};

// Snapwell on its own X server, showing noise or the pattern.
class PeerTest : public ::testing::Test {
 protected:
  void Start(int width, int height, bool noise, std::vector<std::string> env = {}) {
    x_ = XServer::Start(width, height);
    ASSERT_TRUE(x_);
    if (noise) {
      noise_ = std::make_unique<NoiseWindow>(x_->display());
      ASSERT_TRUE(noise_->Shown(x_->display()));
    } else {
      pattern_ = PatternWindow::Show(x_->display(), 0, 0, width, height);
      ASSERT_TRUE(pattern_);
    }
    app_ = StartSnapwell(x_->display(), {}, std::move(env));
    ASSERT_TRUE(app_);
    ASSERT_TRUE(app_->WaitForOutput("Started on port 30102\n", kStart)) << app_->Output() << app_->Errors();
  }

  // A connection that got its greeting, or nothing.
  static std::unique_ptr<WsClient> Greeted(int port) {
    auto c = WsClient::Connect(port);
    if (!c || !c->upgraded()) return nullptr;
    auto greeting = c->Receive();
    if (!greeting || greeting->payload != "0,welcome!") return nullptr;
    return c;
  }

  // Greeted clients, alternately of each port, that each ask for a full
  // screen having set their reading pace with pace; false when one failed.
  static bool FullScreenReaders(int n, const std::function<void(WsClient&)>& pace,
                                std::vector<std::unique_ptr<WsClient>>& readers) {
    for (int i = 0; i < n; ++i) {
      readers.push_back(Greeted(30101 + i % 2));
      if (!readers.back()) return false;
      pace(*readers.back());
      if (!readers.back()->Send(kFullScreen)) return false;
    }
    return true;
  }

  // Waits until the server has sent n replies in all.
  bool WaitForSends(int n) const {
    for (auto end = Clock::now() + milliseconds(180000); Sends() < n && Clock::now() < end;) {
      std::this_thread::sleep_for(milliseconds(100));
    }
    return Sends() == n;
  }

  // The replies sent so far, as the server printed them.
  int Sends() const {
    const std::string out = app_->Output();
    int n = 0;
    for (size_t at = out.find("send\n"); at != std::string::npos; at = out.find("send\n", at + 1)) ++n;
    return n;
  }

  std::unique_ptr<XServer> x_;
  std::unique_ptr<NoiseWindow> noise_;
  std::unique_ptr<PatternWindow> pattern_;
  std::unique_ptr<ChildProcess> app_;
};

struct Burst {
  const char* name;
  int width, height;
  std::string command;
  int count;
};

// A client that sends its commands at once and reads the replies as they
// come gets every one of them, although together they are far more than a
// peer may leave unread.
class ReadingClientTest : public PeerTest, public ::testing::WithParamInterface<Burst> {};

TEST_P(ReadingClientTest, GetsEveryReplyOfCommandsSentAtOnce) {
  const Burst& b = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(b.width, b.height, true));
  auto c = Greeted(30101);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SendAtOnce(std::vector<std::string>(b.count, b.command)));
  for (int got = 0; got < b.count; ++got) {
    auto reply = c->Receive(kReply);
    ASSERT_TRUE(reply) << got << " of " << b.count << " replies\n" << app_->Errors();
    ASSERT_EQ(ReplyObject(*reply).value("Type").toInt(), 1) << got;
  }
}

INSTANTIATE_TEST_SUITE_P(Bursts, ReadingClientTest,
                         ::testing::Values(Burst{"ThreeFullScreens", 1280, 800, kFullScreen, 3},
                                           Burst{"TwoHundredAreas", 1280, 800, Encoded(Area(0, 0, 200, 200)),
                                                 200}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply larger than any fixed bound (a full screen of noise at 3840x2160)
// is never held against the client that is reading it: an echo request sent
// while it arrives is answered after it.
TEST_F(PeerTest, EchoWhileALargeReplyArrivesLosesNothing) {
  ASSERT_NO_FATAL_FAILURE(Start(3840, 2160, true));
  auto c = Greeted(30101);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Send(kFullScreen));
  ASSERT_TRUE(c->WaitReadable(kReply));
  ASSERT_TRUE(c->Send(kEcho));
  auto reply = c->Receive(kReply);
  ASSERT_TRUE(reply) << app_->Errors();
  EXPECT_EQ(ReplyObject(*reply).value("Type").toInt(), 1);
  EXPECT_GT(reply->payload.size(), 16 * MiB);
  EXPECT_TRUE(IsEchoReply(c->Receive(kReply))) << app_->Errors();
}

// Pings that are never read are answered with pongs that wait for the peer:
// the connection is not read while they wait, so they cannot take the memory,
// and the port serves others meanwhile.
TEST_F(PeerTest, PingsNeverReadCannotTakeTheMemory) {
  ASSERT_NO_FATAL_FAILURE(Start(320, 240, false));
  auto c = Greeted(30101);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SetReceiveBuffer(4096));
  const uint64_t before = ResidentBytes(app_->pid());
  std::string pings;
  while (pings.size() < 64 * 1024) pings += WsClient::MaskedFrame(std::string(125, 'p'), 9);
  // Far more than the allocator's own slack (under the sanitizer too) may
  // take, unless the server stops taking them.
  uint64_t sent = 0;
  while (sent < 256 * MiB && c->SendRawWithin(pings, milliseconds(3000))) sent += pings.size();
  EXPECT_LT(sent, 256 * MiB) << "all the pings were read";
  const uint64_t after = ResidentBytes(app_->pid());
  EXPECT_LT(after, before + 96 * MiB)
      << "resident " << before / MiB << " MiB, then " << after / MiB << " MiB";
  auto other = Greeted(30101);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->Send(kEcho));
  EXPECT_TRUE(IsEchoReply(other->Receive(milliseconds(10000))));
}

// A TCP connection to a port of 127.0.0.1 that sends only what it is told to.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool Send(std::string_view bytes) { return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()); }

 private:
  int fd_;
};

// What a client does to make the server close its connection by a rule, and
// the log line that names the rule. What it returns stays open until the
// line has been looked for.
struct ClosingRule {
  const char* name;
  std::function<std::shared_ptr<void>()> provoke;
  const char* logged;
};

class ClosingRuleTest : public PeerTest, public ::testing::WithParamInterface<ClosingRule> {
 public:
  // A greeted connection of port 30101 that has sent frame, or as much of it
  // as the server took before it closed the connection (it may close as soon
  // as a frame's header says it is too large).
  static std::shared_ptr<void> AfterGreeting(std::string_view frame) {
    auto c = Greeted(30101);
    if (!c) return nullptr;
    c->SendRaw(frame);
    return std::shared_ptr<WsClient>(std::move(c));
  }
};

// Every close the server makes is logged with the rule that made it: those
// of the WebSocket layer and of handshakes as well as its own.
TEST_P(ClosingRuleTest, IsLoggedWithItsRule) {
  ASSERT_NO_FATAL_FAILURE(Start(320, 240, false));
  const std::shared_ptr<void> held = GetParam().provoke();
  ASSERT_TRUE(held);
  const std::string line = std::string("closing a connection: ") + GetParam().logged;
  const auto deadline = Clock::now() + kReply;
  while (app_->Errors().find(line) == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_NE(app_->Errors().find(line), std::string::npos) << app_->Errors();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ClosingRuleTest,
    ::testing::Values(
        ClosingRule{"FrameTooLarge",
                    [] { return ClosingRuleTest::AfterGreeting(WsClient::MaskedFrame(std::string(2 * MiB, 'x'))); },
                    "its frame or message is larger than 1048576 bytes"},
        ClosingRule{"TextNotUtf8", [] { return ClosingRuleTest::AfterGreeting(WsClient::MaskedFrame("1\xff\xfe\xfd")); },
                    "its text frame is not UTF-8"},
        ClosingRule{"HandshakeUnfinished",
                    []() -> std::shared_ptr<void> {
                      auto c = std::make_shared<RawConnection>(30101);
                      if (!c->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")) return nullptr;
                      return c;
                    },
                    "its handshake did not complete within 5000 ms of its answer"},
        // More than the places of a port and the handshakes that may wait
        // beside them.
        ClosingRule{"HandshakesBeyondThoseThatWait",
                    []() -> std::shared_ptr<void> {
                      auto all = std::make_shared<std::vector<std::unique_ptr<WsClient>>>();
                      for (int i = 0; i < 96; ++i) {
                        all->push_back(WsClient::Begin(30101));
                        if (!all->back()) return nullptr;
                      }
                      return all;
                    },
                    "its handshake is the oldest of 32 waiting, and one more came"}),
    [](const ::testing::TestParamInfo<ClosingRule>& info) { return std::string(info.param.name); });

// Clients that leave large replies unread and then go: the memory their
// connections held is given back to the system.
TEST_F(PeerTest, MemoryOfConnectionsThatWentIsGivenBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps what is freed in its quarantine";
#endif
  ASSERT_NO_FATAL_FAILURE(Start(1280, 800, true));
  {
    // What a capture itself leaves the allocator holding is not counted.
    auto c = Greeted(30101);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Send(kFullScreen));
    ASSERT_TRUE(c->Receive(kReply));
  }
  const uint64_t before = ResidentBytes(app_->pid());
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(Greeted(30101 + i % 2));
    ASSERT_TRUE(clients.back()) << i;
    ASSERT_TRUE(clients.back()->SetReceiveBuffer(4096));
    ASSERT_TRUE(clients.back()->Send(kFullScreen));
    ASSERT_TRUE(clients.back()->WaitReadable(kReply));
  }
  const uint64_t held = ResidentBytes(app_->pid());
  clients.clear();
  uint64_t after = held;
  for (auto end = Clock::now() + milliseconds(10000); Clock::now() < end;) {
    after = ResidentBytes(app_->pid());
    if (after < before + (held - before) / 4) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_LT(after, before + (held - before) / 4) << "resident " << before / MiB << " MiB, " << held / MiB
                                                 << " MiB held, " << after / MiB << " MiB after they went";
}

// A port takes a bounded number of connections. One more waits, its
// handshake unanswered, until one of them has done nothing for the idle time
// (2 s here): then the longest idle gives way to it. While every one is busy
// (a command of each waits for its turn) none gives way, the newcomer waits
// and the other port still serves; each busy one gets its reply, and once
// they have been idle for the idle time, the newcomer is greeted.
TEST_F(PeerTest, ANewcomerOnAFullPortWaitsForAConnectionIdleForTheIdleTime) {
  ASSERT_NO_FATAL_FAILURE(Start(320, 240, false, {"SNAPWELL_IDLE_MS=2000"}));
  const milliseconds kIdle{2000};
  std::vector<std::unique_ptr<WsClient>> open;
  const auto firstGreeted = Clock::now();
  for (int i = 0; i < kPlaces; ++i) {
    open.push_back(Greeted(30101));
    ASSERT_TRUE(open.back()) << i;
  }
  // The first is busy a moment after the others were greeted: the second
  // is the longest idle.
  ASSERT_TRUE(open[0]->Send(kEcho));
  ASSERT_TRUE(IsEchoReply(open[0]->Receive(kReply)));
  auto newcomer = WsClient::Begin(30101);
  ASSERT_TRUE(newcomer);
  ASSERT_TRUE(newcomer->AwaitUpgrade(kReply)) << "the newcomer was refused: " << newcomer->status();
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - firstGreeted);
  EXPECT_GE(waited, kIdle) << "a connection gave way before it was idle for the idle time";
  auto greeting = newcomer->Receive(kReply);
  ASSERT_TRUE(greeting && greeting->payload == "0,welcome!");
  EXPECT_TRUE(open[1]->WaitClosed(kReply)) << "the longest idle did not give way";
  open[1] = std::move(newcomer);
  ASSERT_TRUE(open[0]->Send(kEcho));
  EXPECT_TRUE(IsEchoReply(open[0]->Receive(kReply))) << "a connection gave way that was not the longest idle";

  ServerGrab grab(x_->display());
  ASSERT_TRUE(grab.held());
  for (int i = 0; i < kPlaces; ++i) ASSERT_TRUE(open[i]->Send(Encoded(Area(i, 0, 10, 10)))) << i;
  auto extra = WsClient::Begin(30101);
  ASSERT_TRUE(extra);
  EXPECT_FALSE(extra->AwaitUpgrade(2 * kIdle)) << "greeted while every connection is busy: " << extra->status();
  EXPECT_TRUE(Greeted(30102));
  grab.Release();
  const auto released = Clock::now();
  for (int i = 0; i < kPlaces; ++i) EXPECT_TRUE(open[i]->Receive(kReply)) << i;
  EXPECT_TRUE(extra->AwaitUpgrade(kReply)) << "the newcomer was not served once a place was free: "
                                             << extra->status() << "\n"
                                             << app_->Errors();
  // Each was answered after the release: idle only from then on.
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(Clock::now() - released), kIdle)
      << "a connection gave way right after its answer";
}

struct Neighbour {
  const char* name;
  std::vector<std::string> env;
  milliseconds hostPause;   // between a reply and the host's next command
  bool perCommand;          // opens a connection per command, never closed;
                            // else only makes handshakes as fast as it can
};

// An honest host that keeps one connection and pauses between its commands
// is never reset for newcomers, and every command it sends is answered:
// another program that makes handshakes as fast as it can, or a careless
// client that opens a connection per command every 0.1 s and never closes
// them, waits for connections that have done nothing for the idle time.
class HonestHostTest : public PeerTest, public ::testing::WithParamInterface<Neighbour> {};

TEST_P(HonestHostTest, KeepsItsConnectionBesideNewcomers) {
  const Neighbour& n = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(320, 240, false, n.env));
  auto host = Greeted(30101);
  ASSERT_TRUE(host);
  std::atomic<int> made{0}, served{0};
  // Ends when asked, also when a failed check ends the test.
  std::jthread neighbour([&](std::stop_token stop) {
    std::vector<std::unique_ptr<WsClient>> held;
    int i = 0;
    while (!stop.stop_requested()) {
      auto c = WsClient::Begin(30101);
      if (c) ++made;
      if (c && n.perCommand) {
        if (!c->AwaitUpgrade(milliseconds(15000)) || !c->Receive(milliseconds(15000)) ||
            !c->Send(Encoded(Area(++i % 100, 0, 10, 10))))
          continue;
        if (c->Receive(kReply)) ++served;
      }
      if (c) held.push_back(std::move(c));
      if (held.size() > 64) held.erase(held.begin());
      // The neighbour's pace, not a wait for anything.
      std::this_thread::sleep_for(milliseconds(n.perCommand ? 100 : 10));
    }
  });
  constexpr int kCommands = 8;
  for (int i = 0; i < kCommands; ++i) {
    ASSERT_TRUE(host->Send(Encoded(Area(200 + i, 0, 10, 10)))) << i;
    auto reply = host->Receive(kReply);
    ASSERT_TRUE(reply) << "the host lost its connection at command " << i << " of " << kCommands << "\n"
                       << app_->Errors();
    EXPECT_EQ(ReplyObject(*reply).value("Type").toInt(), 1);
    // The host's pause between two commands.
    std::this_thread::sleep_for(n.hostPause);
  }
  neighbour.request_stop();
  neighbour.join();
  EXPECT_GE(made.load(), 20) << "too few newcomers to tell";
  if (n.perCommand) {
    EXPECT_GE(served.load(), 1) << "the careless client was never served";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Neighbours, HonestHostTest,
    ::testing::Values(Neighbour{"HandshakeFlood", {}, milliseconds(1000), false},
                      Neighbour{"ConnectionPerCommand", {"SNAPWELL_IDLE_MS=2000"}, milliseconds(1000), true}),
    [](const auto& info) { return std::string(info.param.name); });

struct Rival {
  const char* name;
  int port;  // of the connection that sends one command beside the burst
};

// While the main thread is busy with a command, one connection of 30101
// sends a burst of commands and another connection, of the same port or of
// the other, sends one. The port goes on serving meanwhile (echo requests
// and a new client's handshake are answered), and once the main thread is
// free the other connection's command is applied among the first two: a
// connection's burst never holds its port or the turn.
class TurnsTest : public PeerTest, public ::testing::WithParamInterface<Rival> {};

TEST_P(TurnsTest, BurstNeverHoldsOffAnotherConnectionsCommand) {
  ASSERT_NO_FATAL_FAILURE(Start(640, 480, false));
  const int rivalPort = GetParam().port;
  auto burst = Greeted(30101), rival = Greeted(rivalPort);
  ASSERT_TRUE(burst && rival);
  constexpr int kBurst = 5;
  std::vector<std::string> commands;
  for (int i = 0; i < kBurst; ++i) commands.push_back(Encoded(Area(101 + i, 0, 10, 10)));

  ServerGrab grab(x_->display());
  ASSERT_TRUE(grab.held());
  ASSERT_TRUE(burst->SendAtOnce(commands));
  ASSERT_TRUE(rival->Send(Encoded(Area(201, 0, 10, 10))));
  // Answered on the rival's port, after the rival's command has been read.
  auto probe = Greeted(rivalPort);
  ASSERT_TRUE(probe) << "no handshake while the main thread is busy";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(probe->Send(kEcho));
    ASSERT_TRUE(IsEchoReply(probe->Receive(milliseconds(10000)))) << "no echo while the main thread is busy";
  }
  grab.Release();

  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(burst->Receive(kReply)) << i;
  ASSERT_TRUE(rival->Receive(kReply));
  // The order they were applied in, as logged when each took its turn.
  const std::string log = app_->Errors();
  std::vector<std::pair<size_t, int>> applied;
  for (int x : {101, 102, 103, 104, 105, 201}) {
    const size_t at = log.find("\"x\":" + std::to_string(x) + ",");
    ASSERT_NE(at, std::string::npos) << x << " not logged\n" << log;
    applied.emplace_back(at, x);
  }
  std::sort(applied.begin(), applied.end());
  const auto rank =
      std::find_if(applied.begin(), applied.end(), [](auto& a) { return a.second == 201; }) - applied.begin();
  EXPECT_LE(rank, 1) << "the rival's command was applied as number " << rank + 1;
}

INSTANTIATE_TEST_SUITE_P(Rivals, TurnsTest,
                         ::testing::Values(Rival{"SamePort", 30101}, Rival{"OtherPort", 30102}),
                         [](const auto& info) { return std::string(info.param.name); });


// Counts the replies that arrive on a client, on a thread of its own, until
// the connection ends or the deadline passes.
class Reader {
 public:
  Reader(WsClient* c, int expected, milliseconds timeout)
      : thread_([this, c, expected, timeout] {
          auto end = Clock::now() + timeout;
          while (got_ < expected && Clock::now() < end) {
            auto f = c->Receive(std::chrono::duration_cast<milliseconds>(end - Clock::now()));
            if (!f) break;
            ++got_;
          }
        }) {}
  // The replies read, once the thread has ended.
  int Join() {
    thread_.join();
    return got_;
  }

 private:
  std::atomic<int> got_{0};
  // Joined on the way out of a test that a failed check ended.
  std::jthread thread_;
};

struct Ahead {
  const char* name;
  int frames;          // echo requests sent in one write
  size_t frameBytes;   // the size of each (0: the echo request itself)
  bool turnHeld;       // sent behind a command of its own, while another
                       // connection's command holds the turn
};

// A client that reads its replies is never closed for what it sends ahead of
// them: it gets an answer to every frame, however many it sends at once and
// while another connection's command holds the turn.
class SendingAheadTest : public PeerTest, public ::testing::WithParamInterface<Ahead> {};

TEST_P(SendingAheadTest, ReadingClientIsAnsweredEveryFrame) {
  const Ahead& a = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(320, 240, false));
  auto c = Greeted(30101);
  ASSERT_TRUE(c);
  std::unique_ptr<ServerGrab> grab;
  std::unique_ptr<WsClient> holder;
  std::vector<std::string> frames;
  if (a.turnHeld) {
    holder = Greeted(30102);
    ASSERT_TRUE(holder);
    grab = std::make_unique<ServerGrab>(x_->display());
    ASSERT_TRUE(grab->held());
    ASSERT_TRUE(holder->Send(Encoded(Area(0, 0, 10, 10))));
    frames.push_back(Encoded(Area(20, 0, 10, 10)));
  }
  // Not a command: each is answered with the echo reply.
  frames.resize(frames.size() + a.frames, a.frameBytes ? std::string(a.frameBytes, 'e') : kEcho);
  Reader reader(c.get(), static_cast<int>(frames.size()), kReply);
  const bool sent = c->SendAtOnce(frames);
  if (grab) {
    // The port has served a newcomer since the frames were sent, while the
    // turn was still held.
    auto probe = Greeted(30101);
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->Send(kEcho));
    ASSERT_TRUE(IsEchoReply(probe->Receive(milliseconds(10000))));
    grab->Release();
  }
  EXPECT_TRUE(sent);
  EXPECT_EQ(reader.Join(), static_cast<int>(frames.size())) << app_->Errors();
  EXPECT_EQ(app_->Errors().find("closing a connection"), std::string::npos) << app_->Errors();
  if (holder) {
    EXPECT_TRUE(holder->Receive(kReply));
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, SendingAheadTest,
                         ::testing::Values(Ahead{"ThirtyThousandEchoesInOneWrite", 30000, 0, false},
                                           Ahead{"TwoLargestFramesWhileTheTurnIsHeld", 2, 1 << 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Connections that stay open and do nothing never lock a newcomer out: with
// every place of both ports held by idle connections, a new client of either
// port is greeted and served once they have been idle for the idle time (2 s
// here), and a client that opens a connection per command and never closes
// them gets every answer.
TEST_F(PeerTest, IdleConnectionsGiveWayToANewcomer) {
  ASSERT_NO_FATAL_FAILURE(Start(320, 240, false, {"SNAPWELL_IDLE_MS=2000"}));
  std::vector<std::unique_ptr<WsClient>> idle;
  for (int port : {30101, 30102}) {
    for (int i = 0; i < kPlaces; ++i) {
      idle.push_back(Greeted(port));
      ASSERT_TRUE(idle.back()) << port << " " << i;
    }
  }
  for (int port : {30101, 30102}) {
    std::unique_ptr<WsClient> newcomer;
    for (auto end = Clock::now() + milliseconds(15000); !newcomer && Clock::now() < end;) {
      newcomer = Greeted(port);
      if (!newcomer) std::this_thread::sleep_for(milliseconds(200));
    }
    ASSERT_TRUE(newcomer) << "no newcomer served on " << port;
    ASSERT_TRUE(newcomer->Send(Encoded(Area(0, 0, 10, 10))));
    EXPECT_TRUE(newcomer->Receive(kReply)) << port;
  }
  std::vector<std::unique_ptr<WsClient>> perCommand;
  for (int i = 0; i < 2 * kPlaces; ++i) {
    perCommand.push_back(Greeted(30101));
    ASSERT_TRUE(perCommand.back()) << i;
    ASSERT_TRUE(perCommand.back()->Send(Encoded(Area(i, 0, 10, 10))));
    ASSERT_TRUE(perCommand.back()->Receive(kReply)) << i;
  }
}

// A client alone on the server that takes its reply slowly but steadily gets
// all of it, however slowly the kernel frees room in the send buffer.
TEST_F(PeerTest, SlowSteadyReaderGetsItsWholeReply) {
  ASSERT_NO_FATAL_FAILURE(Start(1280, 800, true));
  auto c = Greeted(30101);
  ASSERT_TRUE(c);
  c->SetReadPace(64 * 1024, milliseconds(100));
  ASSERT_TRUE(c->Send(kFullScreen));
  const auto start = Clock::now();
  auto reply = c->Receive(milliseconds(120000));
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  ASSERT_TRUE(reply) << "closed after " << took << " ms\n" << app_->Errors();
  EXPECT_EQ(ReplyObject(*reply).value("Type").toInt(), 1);
  EXPECT_GT(took, 5000) << "taken in " << took << " ms, too fast to have stalled: " << reply->payload.size()
                        << " bytes";
}

// A flood of new connections never makes a connection whose peer is taking
// its reply give way: a client that reads its reply steadily (here a little
// every 100 ms) gets all of it while another program makes handshakes as fast
// as it can.
TEST_F(PeerTest, ReaderTakingItsReplyDoesNotGiveWayToAFlood) {
  ASSERT_NO_FATAL_FAILURE(Start(1280, 800, true));
  auto reader = Greeted(30101);
  ASSERT_TRUE(reader);
  reader->SetReadPace(64 * 1024, milliseconds(100));
  ASSERT_TRUE(reader->Send(kFullScreen));
  // The flood begins once the reply is queued.
  ASSERT_TRUE(app_->WaitForOutput("send\n", kReply)) << app_->Errors();
  std::atomic<int> made{0};
  // Ends when asked, also when a failed check ends the test.
  std::jthread flood([&](std::stop_token stop) {
    std::vector<std::unique_ptr<WsClient>> held;
    while (!stop.stop_requested()) {
      if (auto c = WsClient::Begin(30101)) {
        held.push_back(std::move(c));
        ++made;
      }
      if (held.size() > 64) held.erase(held.begin());
    }
  });
  auto reply = reader->Receive(kReply);
  flood.request_stop();
  flood.join();
  EXPECT_GE(made.load(), 100) << "too little of a flood to tell";
  ASSERT_TRUE(reply) << "cut while taking its reply, " << made.load() << " connections flooded in";
  EXPECT_EQ(ReplyObject(*reply).value("Type").toInt(), 1);
}

// The highest resident size of a process while it lives, sampled on a thread
// of its own.
class PeakResident {
 public:
  explicit PeakResident(pid_t pid)
      : thread_([this, pid] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), ResidentBytes(pid));
            std::this_thread::sleep_for(milliseconds(10));
          }
        }) {}
  ~PeakResident() { Stop(); }
  uint64_t Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peak_{0};
  std::jthread thread_;
};

// Threads that each read replies of a client (one by default) and count them.
// On the way out, also of a test that a failed check ended, the clients are
// shut down, which ends their reads at once, and the threads are joined.
class ReplyReaders {
 public:
  ~ReplyReaders() { Stop(); }
  void Start(WsClient* c, milliseconds timeout, int replies = 1) {
    clients_.push_back(c);
    got_.push_back(std::make_unique<std::atomic<int>>(0));
    threads_.emplace_back([c, timeout, replies, got = got_.back().get()] {
      while (*got < replies && c->Receive(timeout)) ++*got;
    });
  }
  // The replies the i-th client has read so far.
  int Got(size_t i) const { return got_[i]->load(); }
  void Stop() {
    for (WsClient* c : clients_) c->Shutdown();
    threads_.clear();
    clients_.clear();
  }

 private:
  std::vector<WsClient*> clients_;
  std::vector<std::unique_ptr<std::atomic<int>>> got_;
  std::vector<std::jthread> threads_;
};

// Many slow readers of large replies never take the memory: 32 connections
// (16 per port) each ask for a full screen of noise at 3840x2160 (far more
// than the bound on what the process holds for its peers) and read at most
// 1 MiB every 3 s. The resident size stays within 500 MiB of the peak of one
// such reply read at full speed, and a newcomer is served meanwhile.
TEST_F(PeerTest, SlowReadersOfLargeRepliesCannotTakeTheMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps what is freed in its quarantine";
#endif
  ASSERT_NO_FATAL_FAILURE(Start(3840, 2160, true));
  uint64_t alone = 0;
  {
    PeakResident peak(app_->pid());
    auto c = Greeted(30101);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Send(kFullScreen));
    ASSERT_TRUE(c->Receive(kReply));
    alone = peak.Stop();
  }
  PeakResident peak(app_->pid());
  constexpr int kReaders = 32;
  std::vector<std::unique_ptr<WsClient>> readers;
  ASSERT_TRUE(FullScreenReaders(kReaders, [](WsClient& c) { c.SetReadPace(1 << 20, milliseconds(3000)); }, readers));
  ReplyReaders reading;
  for (auto& r : readers) reading.Start(r.get(), milliseconds(600000));
  // Once every reader's reply is queued (or given way), a newcomer.
  ASSERT_TRUE(WaitForSends(1 + kReaders)) << app_->Errors();
  // Beside every reader taking its reply.
  auto newcomer = WsClient::Begin(30101);
  ASSERT_TRUE(newcomer);
  const bool greeted = newcomer->AwaitUpgrade(milliseconds(180000)) && newcomer->Receive(kReply);
  EXPECT_TRUE(greeted) << "the newcomer was refused: " << newcomer->status();
  if (greeted) {
    ASSERT_TRUE(newcomer->Send(kFullScreen));
    auto reply = newcomer->Receive(milliseconds(180000));
    ASSERT_TRUE(reply) << app_->Errors();
    EXPECT_EQ(ReplyObject(*reply).value("Type").toInt(), 1);
  }
  const uint64_t most = peak.Stop();
  reading.Stop();
  std::printf("resident: %llu MiB with one reply alone, %llu MiB with %d slow readers\n",
              static_cast<unsigned long long>(alone / MiB), static_cast<unsigned long long>(most / MiB), kReaders);
  EXPECT_LT(most, alone + 500 * MiB) << "alone " << alone / MiB << " MiB, with " << kReaders << " slow readers "
                                     << most / MiB << " MiB";
}

// 32 connections (16 per port) each read their full-screen reply as fast as
// it comes down to its last 6,000,000 bytes, then 4 KiB every 0.1 s. What the
// server holds for them counts what it has really allocated, not only what
// waits beyond a frame already under way: the resident size stays within
// 256 MiB of one such reply read alone (the budget's 128 MiB beside it, and
// room for what the allocator keeps).
TEST_F(PeerTest, ReadersSlowAtTheEndOfLargeRepliesCannotTakeTheMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps what is freed in its quarantine";
#endif
  ASSERT_NO_FATAL_FAILURE(Start(1920, 1080, true));
  uint64_t alone = 0;
  size_t replyBytes = 0;
  {
    PeakResident peak(app_->pid());
    auto c = Greeted(30101);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Send(kFullScreen));
    auto reply = c->Receive(kReply);
    ASSERT_TRUE(reply);
    replyBytes = reply->payload.size();
    alone = peak.Stop();
  }
  constexpr size_t kSlowEnd = 6000000;
  ASSERT_GT(replyBytes, kSlowEnd + 1000000) << "the reply is too small to tell";
  PeakResident peak(app_->pid());
  constexpr int kReaders = 32;
  std::vector<std::unique_ptr<WsClient>> readers;
  ASSERT_TRUE(FullScreenReaders(
      kReaders, [&](WsClient& c) { c.SetReadPace(4096, milliseconds(100), replyBytes - kSlowEnd); }, readers));
  ReplyReaders reading;
  for (auto& r : readers) reading.Start(r.get(), milliseconds(600000));
  EXPECT_TRUE(WaitForSends(1 + kReaders)) << app_->Errors();
  // While they take their last bytes slowly.
  std::this_thread::sleep_for(milliseconds(10000));
  const uint64_t most = peak.Stop();
  reading.Stop();
  std::printf("resident: %llu MiB with one reply alone, %llu MiB with %d readers slow at the end\n",
              static_cast<unsigned long long>(alone / MiB), static_cast<unsigned long long>(most / MiB), kReaders);
  EXPECT_LT(most, alone + 256 * MiB) << "alone " << alone / MiB << " MiB, with " << kReaders << " readers "
                                     << most / MiB << " MiB";
}

// A client that reads at about 4 kB/s is never reset for it, although the
// kernel takes more for it only after it has read a whole segment's room,
// seconds apart: it reads the first 100 KB of a full screen so, then the rest
// at full speed, and gets all of it.
TEST_F(PeerTest, VerySlowSteadyReaderGetsItsWholeReply) {
  ASSERT_NO_FATAL_FAILURE(Start(1920, 1080, true));
  auto c = Greeted(30101);
  ASSERT_TRUE(c);
  c->SetReadPace(4096, milliseconds(1000), 0, 100000);
  ASSERT_TRUE(c->Send(kFullScreen));
  const auto start = Clock::now();
  auto reply = c->Receive(milliseconds(180000));
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  ASSERT_TRUE(reply) << "closed after " << took << " ms\n" << app_->Errors();
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(reply->payload.substr(1))).object().value("Type").toInt(),
            1);
  EXPECT_GT(reply->payload.size(), 6000000u) << "too small to tell";
  EXPECT_EQ(app_->Errors().find("closing a connection"), std::string::npos) << app_->Errors();
}

struct Crowd {
  const char* name;
  int ports;  // the 32 busy connections spread over 1 or 2 ports
};

// 32 connections that keep the server busy (each wrote many small rectangle
// commands at once and reads its replies; none is ever idle) never keep a
// newcomer out: its handshake is answered at once and its command gets its
// turn among theirs, within 15 s and while every one of them still has
// commands to be answered. None of them is closed for it.
class BusyNeighboursTest : public PeerTest, public ::testing::WithParamInterface<Crowd> {};

TEST_P(BusyNeighboursTest, NewcomerIsServedWhileThirtyTwoConnectionsKeepBusy) {
  const Crowd& crowd = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(320, 240, false));
  constexpr int kBusy = 32;
  // Far more than are answered while the newcomer waits for its turn: about
  // one each per round of the turns.
  constexpr int kCommands = 3000;
  std::vector<std::unique_ptr<WsClient>> busy;
  ReplyReaders readers;
  for (int i = 0; i < kBusy; ++i) {
    busy.push_back(Greeted(30101 + i % crowd.ports));
    ASSERT_TRUE(busy.back()) << i;
    std::vector<std::string> commands;
    for (int k = 0; k < kCommands; ++k) commands.push_back(Encoded(Area(k % 100, i, 10, 10)));
    readers.Start(busy.back().get(), milliseconds(600000), kCommands);
    ASSERT_TRUE(busy.back()->SendAtOnce(commands)) << i;
  }
  for (int port : {30101, 30102}) {
    const auto start = Clock::now();
    auto newcomer = WsClient::Begin(port);
    ASSERT_TRUE(newcomer);
    ASSERT_TRUE(newcomer->AwaitUpgrade(milliseconds(15000)))
        << port << ": the newcomer was not answered: " << newcomer->status() << "\n" << app_->Errors();
    auto greeting = newcomer->Receive(milliseconds(15000));
    ASSERT_TRUE(greeting && greeting->payload == "0,welcome!") << port;
    ASSERT_TRUE(newcomer->Send(Encoded(Area(150, 150, 10, 10))));
    auto reply = newcomer->Receive(milliseconds(15000) - std::chrono::duration_cast<milliseconds>(Clock::now() - start));
    ASSERT_TRUE(reply) << port << ": no reply within 15 s\n" << app_->Errors();
    EXPECT_EQ(ReplyObject(*reply).value("Type").toInt(), 1);
    for (int i = 0; i < kBusy; ++i) {
      EXPECT_LT(readers.Got(static_cast<size_t>(i)), kCommands) << i << " was done before the newcomer was served";
    }
  }
  EXPECT_EQ(app_->Errors().find("closing a connection"), std::string::npos) << app_->Errors();
}

INSTANTIATE_TEST_SUITE_P(Crowds, BusyNeighboursTest,
                         ::testing::Values(Crowd{"SixteenOnEachPort", 2}, Crowd{"ThirtyTwoOnOnePort", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every place of both ports held by a connection that sent the largest frame
// a client may send, a command, and another such frame behind it, and reads
// nothing, while the turn is held: each holds its command (its text and its
// parsed form, about twice the frame) and reads little ahead of it, the rest
// waits in TCP. The resident size grows by less than 4 MiB a connection.
TEST_F(PeerTest, ConnectionsThatSendLargestFramesAndWaitHoldLittleEach) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps what is freed in its quarantine";
#endif
  ASSERT_NO_FATAL_FAILURE(Start(320, 240, false));
  constexpr size_t kLargest = size_t{1} << 20;
  std::string command = Encoded(Area(0, 0, 10, 10));
  command.insert(command.size() - 3, "%2C%22pad%22%3A%22" + std::string(kLargest - command.size() - 21, 'x') + "%22");
  ASSERT_EQ(command.size(), kLargest);
  const std::string frames = WsClient::MaskedFrame(command) + WsClient::MaskedFrame(std::string(kLargest, 'e'));
  const uint64_t before = ResidentBytes(app_->pid());
  PeakResident peak(app_->pid());
  ServerGrab grab(x_->display());
  ASSERT_TRUE(grab.held());
  // Its command holds the turn while the main thread waits for the X server.
  auto holder = Greeted(30101);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->Send(Encoded(Area(0, 0, 10, 10))));
  std::vector<std::unique_ptr<WsClient>> waiting;
  // Both ports full but for one place each, for the probes below.
  for (int i = 0; i < 2 * kPlaces - 3; ++i) {
    waiting.push_back(Greeted(30101 + (i + 1) % 2));
    ASSERT_TRUE(waiting.back()) << i << "\n" << app_->Errors();
    ASSERT_TRUE(waiting.back()->SetReceiveBuffer(4096));
    // Not all of it is taken: the rest waits in TCP.
    (void)waiting.back()->SendRawWithin(frames, milliseconds(2000));
  }
  // Each port has read what reached it before a probe's echo request.
  for (int port : {30101, 30102}) {
    auto probe = Greeted(port);
    ASSERT_TRUE(probe) << port;
    ASSERT_TRUE(probe->Send(kEcho));
    ASSERT_TRUE(IsEchoReply(probe->Receive(kReply))) << port;
  }
  const uint64_t most = peak.Stop();
  std::printf("resident: %llu MiB, then %llu MiB with %d connections that sent the largest frames\n",
              static_cast<unsigned long long>(before / MiB), static_cast<unsigned long long>(most / MiB),
              2 * kPlaces);
  EXPECT_LT(most, before + 2 * kPlaces * 4 * MiB) << "before " << before / MiB << " MiB, then " << most / MiB << " MiB";
  grab.Release();
  ASSERT_TRUE(holder->Receive(kReply));
  // Each of their commands was read whole and is applied in its turn.
  const auto applied = [&] {
    const std::string log = app_->Errors();
    int n = 0;
    for (size_t at = log.find("\"pad\""); at != std::string::npos; at = log.find("\"pad\"", at + 1)) ++n;
    return n;
  };
  for (auto end = Clock::now() + kReply; applied() < 2 * kPlaces - 3 && Clock::now() < end;) {
    std::this_thread::sleep_for(milliseconds(200));
  }
  EXPECT_EQ(applied(), 2 * kPlaces - 3);
}

}  // namespace
}  // namespace snapwell::test
