// Snapwell facing hostile local callers and peers: what it must bound, close
// or end rather than wait for.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <gtest/gtest.h>

#include "Snapwell/core/result_record.h"
#include "Snapwell/platform/image_output.h"
#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/clipboard_reader.h"
#include "Snapwell/tests/noise_window.h"
#include "Snapwell/tests/pattern_window.h"
#include "Snapwell/tests/snapwell_process.h"
#include "Snapwell/tests/ws_client.h"
#include "Snapwell/tests/x_probe.h"

// Last: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace snapwell::test {
namespace {

const milliseconds kStart{15000};

using Clock = std::chrono::steady_clock;

// A TCP connection to 127.0.0.1:port that never sends a byte; -1 when the
// socket cannot be made.
int IdleConnection(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // completes in the background
  return fd;
}

// The CPU time the process has used so far (user and system).
milliseconds CpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long long user = 0, system = 0;
  fields >> user >> system;
  return milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// A WebSocket connection on port that gets its greeting, tried until the
// deadline.
bool GreetedBefore(int port, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    auto c = WsClient::Connect(port);
    if (c && c->upgraded()) {
      auto greeting = c->Receive(milliseconds(2000));
      if (greeting && greeting->payload == "0,welcome!") return true;
    }
    std::this_thread::sleep_for(milliseconds(200));
  }
  return false;
}

// Connections that never finish the handshake, more than the process has
// descriptors for: neither port spins, and both serve again once the idle
// ones have been closed.
TEST(ServerFaultTest, IdleConnectionsAreClosedAndNeverStopTheServers) {
  auto x = XServer::Start(320, 240);
  ASSERT_TRUE(x);
  // Fewer descriptors than both ports' waiting handshakes take: accepting fails too.
  auto app = StartSnapwell(x->display(), {}, {}, {"--nofile=64"});
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->WaitForOutput("Started on port 30102\n", kStart)) << app->Output() << app->Errors();

  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    for (int port : {30101, 30102}) {
      int fd = IdleConnection(port);
      if (fd >= 0) idle.push_back(fd);
    }
  }
  // Let the server take in what it can, then see that it is not busy.
  std::this_thread::sleep_for(milliseconds(500));
  milliseconds before = CpuTime(app->pid());
  auto start = Clock::now();
  std::this_thread::sleep_for(milliseconds(2000));
  milliseconds used = CpuTime(app->pid()) - before;
  auto wall = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_LT(used.count() * 2, wall.count()) << "busy " << used.count() << " ms of " << wall.count() << " ms";

  // The idle connections stay open on this side; the server closes them.
  auto deadline = Clock::now() + milliseconds(20000);
  EXPECT_TRUE(GreetedBefore(30101, deadline));
  EXPECT_TRUE(GreetedBefore(30102, deadline));
  for (int fd : idle) ::close(fd);

  // One connection that stays silent is closed by the server.
  int fd = IdleConnection(30101);
  ASSERT_GE(fd, 0);
  bool closed = false;
  for (auto end = Clock::now() + milliseconds(15000); !closed && Clock::now() < end;) {
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, 0);
    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    if (!closed) std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(closed) << "an idle connection stays open";
  ::close(fd);
}

// The number of lines of text that are exactly line.
int CountLines(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') ++n;
  }
  return n;
}

// A client that sends capture commands and never reads the replies: only its
// first reply waits for it (the rest of what it sent stays unread, in TCP),
// and once others need the memory it gives way to them: the replies held
// beside the largest outgrow the bound, and it, taking the least, is closed
// with a reset that drops what it did not take. Others are served as before.
TEST(ServerFaultTest, PeerThatNeverReadsItsRepliesIsClosed) {
  auto x = XServer::Start(3840, 2160);
  ASSERT_TRUE(x);
  NoiseWindow noise(x->display());
  ASSERT_TRUE(noise.Shown(x->display()));
  auto app = StartSnapwell(x->display());
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->WaitForOutput("Started on port 30102\n", kStart)) << app->Output() << app->Errors();
  auto c = WsClient::Connect(30101);
  ASSERT_TRUE(c && c->upgraded() && c->Receive());
  ASSERT_TRUE(c->SetReceiveBuffer(4096));
  const std::string command = "1" + QUrl::toPercentEncoding("{\"AutoCaptureFlag\":2}").toStdString();
  constexpr int kCommands = 24;  // about 30 MB of reply each
  int sent = 0;
  while (sent < kCommands && c->Send(command)) ++sent;
  ASSERT_EQ(sent, kCommands);
  ASSERT_TRUE(app->WaitForOutput("send\n", milliseconds(60000))) << app->Errors();
  // Readers that take theirs at 1 MiB a second: together with its reply,
  // theirs outgrow what may be held beside the largest.
  constexpr int kReaders = 6;
  std::vector<std::unique_ptr<WsClient>> readers;
  std::vector<std::jthread> reading;
  // On the way out, also of a test that a failed check ended: their reads
  // end at once, and the threads are joined.
  struct Stop {
    std::vector<std::unique_ptr<WsClient>>& readers;
    std::vector<std::jthread>& reading;
    ~Stop() {
      for (auto& r : readers) r->Shutdown();
      reading.clear();
    }
  } stop{readers, reading};
  const std::string gaveWay = "closing a connection: it gives way to a new reply";
  for (int i = 0; i < kReaders && app->Errors().find(gaveWay) == std::string::npos; ++i) {
    auto r = WsClient::Connect(30102);
    ASSERT_TRUE(r && r->upgraded() && r->Receive()) << i;
    r->SetReadPace(1 << 20, milliseconds(1000));
    ASSERT_TRUE(r->Send(command));
    ASSERT_TRUE(r->WaitReadable(milliseconds(60000))) << i;
    readers.push_back(std::move(r));
    reading.emplace_back([r = readers.back().get()] { (void)r->Receive(milliseconds(600000)); });
  }
  for (auto end = Clock::now() + milliseconds(60000);
       app->Errors().find(gaveWay) == std::string::npos && Clock::now() < end;) {
    std::this_thread::sleep_for(milliseconds(100));
  }
  ASSERT_NE(app->Errors().find(gaveWay), std::string::npos) << app->Errors();
  // Of all it asked for, one reply was sent to it.
  EXPECT_EQ(CountLines(app->Output(), "send"), 1 + static_cast<int>(readers.size())) << app->Errors();
  // It learns of the close while it still reads nothing: what was queued for
  // it is dropped, not delivered ahead of the close at the pace it reads.
  EXPECT_TRUE(c->WaitHungUp(milliseconds(20000))) << "the connection stays open";

  auto other = WsClient::Connect(30102);
  ASSERT_TRUE(other && other->upgraded() && other->Receive());
  ASSERT_TRUE(other->Send(command));
  auto reply = other->Receive(milliseconds(60000));
  ASSERT_TRUE(reply);
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(reply->payload.substr(1))).object().value("Type").toInt(),
            1);
}

// Snapwell on the test X server x_, with a greeted client on 30101.
class ServedScreenTest : public ::testing::Test {
 protected:
  // Starts Snapwell on x_ and greets the client.
  void Serve() {
    app_ = StartSnapwell(x_->display());
    ASSERT_TRUE(app_);
    ASSERT_TRUE(app_->WaitForOutput("Started on port 30102\n", kStart)) << app_->Output() << app_->Errors();
    client_ = WsClient::Connect(30101);
    ASSERT_TRUE(client_ && client_->upgraded() && client_->Receive());
  }

  std::unique_ptr<XServer> x_;
  std::unique_ptr<ChildProcess> app_;
  std::unique_ptr<WsClient> client_;
};

// A screen covered by the pattern.
class PatternScreenTest : public ServedScreenTest {
 protected:
  void Start(int width, int height) {
    x_ = XServer::Start(width, height);
    ASSERT_TRUE(x_);
    pattern_ = PatternWindow::Show(x_->display(), 0, 0, width, height);
    ASSERT_TRUE(pattern_);
    Serve();
  }

  std::unique_ptr<PatternWindow> pattern_;
};

// Programs reading the pasteboard image as PNG cost the main thread, which
// also runs every capture command, no conversion per request: the PNG is
// made once, away from it. Measured as the process's CPU time for many PNG
// requests against that of one capture in the same run.
TEST_F(PatternScreenTest, PasteboardPngRequestsDoNotConvertOnTheMainThread) {
  ASSERT_NO_FATAL_FAILURE(Start(1920, 1080));
  auto& x = x_;
  auto& app = app_;
  auto& c = client_;
  const std::string command = "1" + QByteArray("{\"AutoCaptureFlag\":2}").toPercentEncoding().toStdString();

  milliseconds start = CpuTime(app->pid());
  ASSERT_TRUE(c->Send(command));
  ASSERT_TRUE(c->Receive());
  ASSERT_TRUE(ReadClipboard(x->display(), "image/png"));  // the first may wait for the PNG
  milliseconds capture = CpuTime(app->pid()) - start;

  start = CpuTime(app->pid());
  constexpr int kRequests = 20;
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(ReadClipboard(x->display(), "image/png")) << i;
  milliseconds requests = CpuTime(app->pid()) - start;
  EXPECT_LT(requests, capture) << kRequests << " PNG requests took " << requests.count()
                               << " ms of CPU, one capture " << capture.count() << " ms";
}

// Snapwell on a 3840x2160 screen of noise, with a greeted client on 30101:
// captures as large as they come, so that their PNG takes long to make.
class NoisyScreenTest : public ServedScreenTest {
 protected:
  void SetUp() override {
    x_ = XServer::Start(3840, 2160);
    ASSERT_TRUE(x_);
    noise_ = std::make_unique<NoiseWindow>(x_->display());
    Serve();
  }

  std::unique_ptr<NoiseWindow> noise_;
};

// The pasteboard offers the image in its encoded forms only (no format made
// from pixels on request), with the capture's own JPEG bytes, and a PNG of
// the same pixels that arrives in increments when larger than one X request.
TEST_F(NoisyScreenTest, PasteboardOffersOnlyEncodedImagesAndSendsLargeOnesInIncrements) {
  auto& x = x_;
  auto& c = client_;
  ASSERT_TRUE(c->Send("1" + QByteArray("{\"AutoCaptureFlag\":2}").toPercentEncoding().toStdString()));
  auto reply = c->Receive(milliseconds(20000));
  ASSERT_TRUE(reply);
  const QByteArray jpeg = QByteArray::fromBase64(
      QJsonDocument::fromJson(QByteArray::fromStdString(reply->payload.substr(1))).object().value("Content")
          .toString().toLatin1());
  ASSERT_FALSE(jpeg.isEmpty());

  std::vector<std::string> images;
  for (const std::string& t : ClipboardTargets(x->display())) {
    if (t.rfind("image/", 0) == 0 || t.rfind("application/", 0) == 0) images.push_back(t);
  }
  std::sort(images.begin(), images.end());
  EXPECT_EQ(images, (std::vector<std::string>{"image/jpeg", "image/png"}));

  auto offeredJpeg = ReadClipboard(x->display(), "image/jpeg", milliseconds(20000));
  ASSERT_TRUE(offeredJpeg);
  EXPECT_TRUE(*offeredJpeg == jpeg.toStdString());
  auto png = ReadClipboard(x->display(), "image/png", milliseconds(30000));
  ASSERT_TRUE(png);
  EXPECT_GT(png->size(), size_t{16} << 20) << "small enough for one request: no increments tried";
  const QImage fromPng = QImage::fromData(QByteArray::fromStdString(*png), "PNG").convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(fromPng, QImage::fromData(jpeg, "JPG").convertToFormat(QImage::Format_RGB32));
}

// A reader asking for the PNG before it is made never holds up a capture
// command: a small capture sent after such a request is answered in less
// than half the time the PNG takes to be made (measured in the same run);
// a capture that waited for the PNG would take about as long as it.
TEST_F(NoisyScreenTest, PasteboardRequestNeverHoldsUpACaptureCommand) {
  auto& x = x_;
  auto& c = client_;
  const std::string full = "1" + QByteArray("{\"AutoCaptureFlag\":2}").toPercentEncoding().toStdString();
  const std::string small =
      "1" + QByteArray("{\"AutoCaptureFlag\":1,\"x\":0,\"y\":0,\"Width\":10,\"Height\":10}")
                .toPercentEncoding()
                .toStdString();

  // How long a reader waits for the PNG of a full screen.
  ASSERT_TRUE(c->Send(full));
  ASSERT_TRUE(c->Receive(milliseconds(20000)));
  Clock::time_point asked = Clock::now(), answered{};
  ClipboardReadOptions options;
  options.timeout = milliseconds(30000);
  options.requested = [&] { asked = Clock::now(); };
  options.answeredAt = &answered;
  ASSERT_TRUE(ReadClipboard(x->display(), "image/png", options));
  const auto pngWait = answered - asked;

  // The same wait, with a small capture command sent meanwhile.
  ASSERT_TRUE(c->Send(full));
  ASSERT_TRUE(c->Receive(milliseconds(20000)));
  std::promise<void> requested;
  options.requested = [&] { requested.set_value(); };
  // Joined on the way out also of a failed check: the read ends by its timeout.
  std::jthread reader([&] { (void)ReadClipboard(x->display(), "image/png", options); });
  ASSERT_EQ(requested.get_future().wait_for(milliseconds(30000)), std::future_status::ready)
      << "the reader never asked";
  const Clock::time_point sent = Clock::now();
  ASSERT_TRUE(c->Send(small));
  auto reply = c->Receive(milliseconds(30000));
  const auto replyWait = Clock::now() - sent;
  reader.join();
  ASSERT_TRUE(reply);
  EXPECT_LT(replyWait * 2, pngWait) << "the small capture took "
                                << std::chrono::duration_cast<milliseconds>(replyWait).count()
                                << " ms; the PNG " << std::chrono::duration_cast<milliseconds>(pngWait).count()
                                << " ms";
}

// The JPEG a capture's reply carries.
QByteArray ReplyJpeg(const Frame& reply) {
  return QByteArray::fromBase64(QJsonDocument::fromJson(QByteArray::fromStdString(reply.payload.substr(1)))
                                    .object()
                                    .value("Content")
                                    .toString()
                                    .toLatin1());
}

// A program that asks the pasteboard's owner for its targets as fast as it
// can, never waiting for an answer, until stopped.
class PasteboardFlood {
 public:
  explicit PasteboardFlood(const std::string& display)
      : thread_([this, display] {
          Display* d = XOpenDisplay(display.c_str());
          if (!d) return;
          Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
          const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), targets = XInternAtom(d, "TARGETS", False);
          const Atom property = XInternAtom(d, "SNAPWELL_TEST_FLOOD", False);
          while (!stop_) {
            for (int i = 0; i < 5000; ++i) XConvertSelection(d, clipboard, targets, property, w, CurrentTime);
            XFlush(d);
            XEvent e;
            while (XPending(d)) XNextEvent(d, &e);
            ++rounds_;
          }
          XCloseDisplay(d);
        }) {}
  ~PasteboardFlood() {
    stop_ = true;
    thread_.join();
  }
  // Whether it has asked a few thousand times, within the deadline.
  bool Flowing() {
    for (auto end = Clock::now() + milliseconds(10000); Clock::now() < end;) {
      if (rounds_ > 20) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> rounds_{0};
  std::thread thread_;
};

// While a reader floods the pasteboard with requests, a capture still makes
// its image the pasteboard's before its reply is sent: a new image is taken
// ahead of the requests already waiting.
TEST_F(PatternScreenTest, PasteboardFloodNeverHoldsBackANewImage) {
  ASSERT_NO_FATAL_FAILURE(Start(640, 480));
  auto& x = x_;
  auto& c = client_;
  auto capture = [&](int x0, int y0) {
    const std::string command = "{\"AutoCaptureFlag\":1,\"x\":" + std::to_string(x0) + ",\"y\":" +
                                std::to_string(y0) + ",\"Width\":200,\"Height\":150}";
    EXPECT_TRUE(c->Send("1" + QByteArray::fromStdString(command).toPercentEncoding().toStdString()));
    auto reply = c->Receive(milliseconds(20000));
    return reply ? ReplyJpeg(*reply) : QByteArray();
  };
  ASSERT_FALSE(capture(0, 0).isEmpty());

  Display* observer = XOpenDisplay(x->display().c_str());
  ASSERT_TRUE(observer);
  XFixesSelectSelectionInput(observer, DefaultRootWindow(observer), XInternAtom(observer, "CLIPBOARD", False),
                             XFixesSetSelectionOwnerNotifyMask);
  int fixesEvent = 0, fixesError = 0;
  ASSERT_TRUE(XFixesQueryExtension(observer, &fixesEvent, &fixesError));
  auto ownerChanges = [&] {
    XSync(observer, False);
    int n = 0;
    XEvent e;
    while (XCheckTypedEvent(observer, fixesEvent + XFixesSelectionNotify, &e)) ++n;
    return n;
  };
  // The reply may go out before the owner's thread, busy with the flood on a
  // loaded machine, has taken the selection: the change is waited for.
  auto ownerChangesWithin = [&](milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    int n = ownerChanges();
    while (n == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
      n += ownerChanges();
    }
    return n;
  };
  ownerChanges();
  PasteboardFlood flood(x->display());
  ASSERT_TRUE(flood.Flowing());
  // Areas over the other quadrants, so that each image differs from the last.
  for (auto [x0, y0] : {std::pair{400, 0}, std::pair{0, 300}, std::pair{400, 300}}) {
    const QByteArray jpeg = capture(x0, y0);
    ASSERT_FALSE(jpeg.isEmpty());
    EXPECT_EQ(ownerChangesWithin(milliseconds(10000)), 1) << "the pasteboard was not taken for the capture at " << x0 << "," << y0;
  }
  XCloseDisplay(observer);
}

QJsonObject ResultFile(const std::string& path) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(path))).object();
}

// A parameter file that is no regular file, or one over 1 MiB, is not read:
// the run goes on as with an unreadable file. (A file read whole would stop
// the run: its "CmdType" -1 asks for nothing.)
TEST(LocalModeFaultTest, ParameterFileIsReadOnlyWhenRegularAndAtMostOneMebibyte) {
  auto x = XServer::Start(320, 240);
  ASSERT_TRUE(x);
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo", large = dir.path() + "/large.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(large, "{\"CmdType\":-1" + std::string(1 << 20, ' ') + "}");
  const std::string result = dir.path() + "/result.json";
  for (const std::string& params : {std::string("/dev/zero"), fifo, dir.path(), large}) {
    ::unlink(result.c_str());
    // Address space for the program, far from what reading /dev/zero whole would take.
    auto app = StartSnapwell(x->display(), {"startfromlocal," + params + "," + result + ",,0,2,0,0,0,0"}, {},
                             {"--as=4294967296"});
    ASSERT_TRUE(app) << params;
    auto status = app->WaitExit(kStart);
    ASSERT_TRUE(status) << params << " still runs";
    EXPECT_EQ(*status, 1) << params << "\n" << app->Errors();
    EXPECT_EQ(ResultFile(result).value("Width").toInt(), 320) << params;
  }
}

// The result is written only over a regular file or a free name: a pipe, a
// link or a device at the result path stays what it was, and the run ends
// with the status of no result, as with an unwritable result path.
TEST(LocalModeFaultTest, ResultPathThatIsNoRegularFileIsLeftAsItIs) {
  auto x = XServer::Start(320, 240);
  ASSERT_TRUE(x);
  TempDir dir;
  const std::string target = dir.path() + "/target", fifo = dir.path() + "/fifo", link = dir.path() + "/link";
  WriteFile(target, "kept");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  for (const std::string& result : {fifo, link}) {
    struct stat before, after;
    ASSERT_EQ(::lstat(result.c_str(), &before), 0);
    auto app = StartSnapwell(x->display(), {"startfromlocal,/nonexistent," + result + ",,0,2,0,0,0,0"});
    ASSERT_TRUE(app) << result;
    auto status = app->WaitExit(kStart);
    ASSERT_TRUE(status) << result << " still runs";
    EXPECT_EQ(*status, LOCAL_EXIT_NO_RESULT) << result << "\n" << app->Errors();
    ASSERT_EQ(::lstat(result.c_str(), &after), 0) << result;
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << result;
    EXPECT_NE((app->Output() + app->Errors()).find("save failed:"), std::string::npos) << app->Errors();
  }
  EXPECT_EQ(ReadFile(target), "kept");
}

// A file system of the test's own at dir, made read-only once files are
// written to it: a tmpfs in a mount namespace that only this test process
// and its children share.
class ReadOnlyFileSystem {
 public:
  ReadOnlyFileSystem(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files)
      : dir_(dir) {
    static const int unshared = ::unshare(CLONE_NEWNS) == 0 &&
                                        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                                    ? 0
                                    : errno;
    if ((error_ = unshared) != 0) return;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
      error_ = errno;
      return;
    }
    mounted_ = true;
    for (const auto& [name, text] : files) WriteFile(dir + "/" + name, text);
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) error_ = errno;
  }
  ~ReadOnlyFileSystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  // 0, or the errno that kept it from being made.
  int error() const { return error_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  int error_ = 0;
};

// A result path on a read-only file system: this run cannot write its
// result, nor remove the previous run's, so it ends with the status of no
// result, which no caller takes for a result type, and says why.
TEST(LocalModeFaultTest, ResultOnReadOnlyFileSystemEndsWithNoResult) {
  TempDir dir;
  const std::string mounted = dir.path() + "/ro";
  ASSERT_EQ(::mkdir(mounted.c_str(), 0700), 0);
  ReadOnlyFileSystem fs(mounted, {{"result.json", "{\n  \"Type\" : 1\n}"}});
  if (fs.error() != 0) GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(fs.error());
  auto x = XServer::Start(320, 240);
  ASSERT_TRUE(x);
  auto app = StartSnapwell(x->display(), {"startfromlocal,/nonexistent," + mounted + "/result.json,,0,2,0,0,0,0"});
  ASSERT_TRUE(app);
  auto status = app->WaitExit(kStart);
  ASSERT_TRUE(status) << "still runs";
  EXPECT_EQ(*status, LOCAL_EXIT_NO_RESULT) << app->Errors();
  const std::string log = app->Errors();
  EXPECT_NE(log.find("save failed:"), std::string::npos) << log;
  EXPECT_NE(log.find("read-only file system"), std::string::npos) << log;
  EXPECT_NE(log.find("no result written"), std::string::npos) << log;
}

// The result's directory is the user's: entries beside the result with the
// names of temporaries (another program's file, a pipe) stay as they are.
TEST(LocalModeFaultTest, EntriesBesideTheResultStay) {
  auto x = XServer::Start(320, 240);
  ASSERT_TRUE(x);
  TempDir dir;
  const std::string file = dir.path() + "/.tmp~4000000.0", fifo = dir.path() + "/.tmp~4000001.0";
  const std::string result = dir.path() + "/result.json";
  WriteFile(file, "{\"Type\":1");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto app = StartSnapwell(x->display(), {"startfromlocal,/nonexistent," + result + ",,0,2,0,0,0,0"});
  ASSERT_TRUE(app);
  auto status = app->WaitExit(kStart);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1) << app->Errors();
  EXPECT_EQ(ResultFile(result).value("Width").toInt(), 320);
  EXPECT_EQ(ReadFile(file), "{\"Type\":1");
  struct stat st;
  EXPECT_EQ(::lstat(fifo.c_str(), &st), 0) << "the pipe beside the result was removed";
}

// The sampling factors of each component in a JPEG's frame header, e.g.
// {0x11, 0x11, 0x11} for 4:4:4; empty when there is no frame header.
std::vector<int> SamplingFactors(const QByteArray& jpeg) {
  for (qsizetype i = 2; i + 9 < jpeg.size();) {
    if (static_cast<uint8_t>(jpeg[i]) != 0xff) return {};
    uint8_t marker = static_cast<uint8_t>(jpeg[i + 1]);
    int length = (static_cast<uint8_t>(jpeg[i + 2]) << 8) | static_cast<uint8_t>(jpeg[i + 3]);
    if (marker >= 0xc0 && marker <= 0xc2) {
      std::vector<int> factors;
      int count = static_cast<uint8_t>(jpeg[i + 9]);
      for (int c = 0; c < count && i + 11 + 3 * c < jpeg.size(); ++c) {
        factors.push_back(static_cast<uint8_t>(jpeg[i + 11 + 3 * c]));
      }
      return factors;
    }
    i += 2 + length;
  }
  return {};
}

// The highest-quality JPEG keeps colour at full resolution (4:4:4): one-pixel
// red and blue lines stay within a few levels of their colour.
TEST(JpegFaultTest, HighestQualityKeepsFullColourResolution) {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); x += 2) image.setPixel(x, y, (x / 2) % 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
  }
  QByteArray jpeg = EncodeJpeg(image);
  EXPECT_EQ(SamplingFactors(jpeg), (std::vector<int>{0x11, 0x11, 0x11}));
  QImage back = QImage::fromData(jpeg, "JPG").convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(back.size(), image.size());
  int worst = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QRgb a = image.pixel(x, y), b = back.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                        std::abs(qBlue(a) - qBlue(b))});
    }
  }
  EXPECT_LE(worst, 8);
  EXPECT_TRUE(EncodeJpeg(QImage()).isEmpty());
}

// A tall image is encoded in strips on several threads and still decodes
// to itself, whatever its size.
TEST(JpegFaultTest, ImageEncodedInStripsDecodesWhole) {
  for (QSize size : {QSize(333, 1111), QSize(1920, 1080), QSize(8, 2000), QSize(641, 257)}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 7 % 256, y % 256, (x + y) % 3 ? 40 : 220));
    }
    QByteArray jpeg = EncodeJpeg(image);
    QImage back = QImage::fromData(jpeg, "JPG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(back.size(), image.size()) << size.width() << "x" << size.height();
    int worst = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        QRgb a = image.pixel(x, y), b = back.pixel(x, y);
        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b))});
      }
    }
    EXPECT_LE(worst, 8) << size.width() << "x" << size.height();
  }
}

}  // namespace
}  // namespace snapwell::test
