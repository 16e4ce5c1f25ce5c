// The command server's peers: a client that reads gets every reply, however
// many commands it sends at once and however large the screen; a client that
// does not read cannot take the memory; the connections of a port, and the
// two ports, take turns, and a port serves while its command waits for the
// main thread.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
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
  void Start(int width, int height, bool noise) {
    x_ = XServer::Start(width, height);
    ASSERT_TRUE(x_);
    if (noise) {
      noise_ = std::make_unique<NoiseWindow>(x_->display());
      ASSERT_TRUE(noise_->Shown(x_->display()));
    } else {
      pattern_ = PatternWindow::Show(x_->display(), 0, 0, width, height);
      ASSERT_TRUE(pattern_);
    }
    app_ = StartSnapwell(x_->display());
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

// Pings that are never read are answered with pongs that pile up: the peer
// is closed before they take the memory.
TEST_F(PeerTest, PingsNeverReadCannotTakeTheMemory) {
  ASSERT_NO_FATAL_FAILURE(Start(320, 240, false));
  auto c = Greeted(30101);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SetReceiveBuffer(4096));
  const uint64_t before = ResidentBytes(app_->pid());
  std::string pings;
  while (pings.size() < 64 * 1024) pings += WsClient::MaskedFrame(std::string(125, 'p'), 9);
  // Far more than the allocator's own slack (under the sanitizer too) may take.
  for (uint64_t sent = 0; sent < 256 * MiB && c->SendRaw(pings); sent += pings.size()) {
  }
  EXPECT_TRUE(c->WaitClosed(milliseconds(20000))) << "the connection stays open";
  const uint64_t after = ResidentBytes(app_->pid());
  EXPECT_LT(after, before + 96 * MiB)
      << "resident " << before / MiB << " MiB, then " << after / MiB << " MiB";
}

// Clients that leave large replies unread and then go: the memory their
// connections held is given back to the system.
TEST_F(PeerTest, MemoryOfConnectionsThatWentIsGivenBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps what is freed in its quarantine";
#endif
  ASSERT_NO_FATAL_FAILURE(Start(1280, 800, true));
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

// A port takes a bounded number of connections: one more is closed without
// its greeting, the other port still serves, and a place freed is taken again.
TEST_F(PeerTest, ConnectionsOfAPortAreBounded) {
  ASSERT_NO_FATAL_FAILURE(Start(320, 240, false));
  constexpr int kMaxConnections = 16;
  std::vector<std::unique_ptr<WsClient>> open;
  for (int i = 0; i < kMaxConnections; ++i) {
    open.push_back(Greeted(30101));
    ASSERT_TRUE(open.back()) << i;
  }
  auto extra = WsClient::Connect(30101);
  ASSERT_TRUE(extra);
  EXPECT_FALSE(extra->Receive(milliseconds(10000))) << "one connection more was greeted";
  EXPECT_TRUE(extra->WaitClosed(milliseconds(10000)));
  EXPECT_TRUE(Greeted(30102));

  open.pop_back();
  std::unique_ptr<WsClient> again;
  for (auto end = Clock::now() + milliseconds(10000); !again && Clock::now() < end;) {
    again = Greeted(30101);
    if (!again) std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(again) << "the freed place is not taken again";
}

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

}  // namespace
}  // namespace snapwell::test
