// Snapwell as a user runs it: on its own X server, driven over WebSocket on
// its fixed ports, or in local mode from its launch argument.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <QByteArray>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <gtest/gtest.h>

#include "Snapwell/core/result_record.h"
#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/clipboard_reader.h"
#include "Snapwell/tests/desktop_suite.h"
#include "Snapwell/tests/pattern_window.h"
#include "Snapwell/tests/session_driver.h"
#include "Snapwell/tests/snapwell_process.h"
#include "Snapwell/tests/ws_client.h"
#include "Snapwell/tests/x_monitors.h"
#include "Snapwell/tests/x_probe.h"
#include "Snapwell/tests/x_resources.h"

namespace snapwell::test {
namespace {

// Snapwell serves on both fixed ports. StartDesktop waits for the start message of kPort2 alone,
// and PortTest holds kPort1 to show that the other port still serves.
constexpr int kPort1 = 30101;
constexpr int kPort2 = 30102;
// Full-screen replies on the single-screen desktop must report exactly these dimensions, in both
// Width/Height and the decoded image size.
constexpr int kScreenW = 1024;
constexpr int kScreenH = 768;
// The pattern window, in screen pixels from the top-left.
constexpr int kPatX = 100, kPatY = 50, kPatW = 200, kPatH = 120;
// Time allowed for a Snapwell process to print its start message or, in local mode, to exit.
const milliseconds kStart{15000};

// The reply every non-command frame gets; tests compare it byte for byte, and EveryOtherFrame also
// checks a fixed size, so a change here means changing that size too.
const std::string kEcho =
    R"(1{"Content":"%7B%22command%22%3A%22echo%22%7D","Height":0,"Info":"","LocalPath":"","Result":0,)"
    R"("Type":0,"Ver":"1.0.0.2","Width":0,"command":"echo","x":0,"y":0})";

// Commands go out as a leading "1" followed by the percent-encoded JSON; for example "{}" becomes
// "1%7B%7D".
std::string Encoded(const char* json) {
  return "1" + QUrl::toPercentEncoding(QByteArray(json)).toStdString();
}

// Replies carry the same "1" prefix before plain JSON in one unfragmented text frame; JSON that
// fails to parse yields an empty object, so later field checks fail rather than crash.
QJsonObject ParseReply(const Frame& f) {
  EXPECT_EQ(f.opcode, 1);
  EXPECT_EQ(f.frameCount, 1);
  EXPECT_EQ(f.payload.substr(0, 1), "1");
  return QJsonDocument::fromJson(QByteArray::fromStdString(f.payload.substr(1))).object();
}

// Sends a command and returns the capture reply it gets.
QJsonObject Capture(WsClient& c, const std::string& json, int opcode = 1) {
  // opcode 1 sends a text frame, 2 a binary one; with no reply an empty object is returned, so
  // every value check on it fails.
  EXPECT_TRUE(c.Send(Encoded(json.c_str()), opcode));
  auto f = c.Receive();
  EXPECT_TRUE(f) << "no reply to " << json;
  return f ? ParseReply(*f) : QJsonObject();
}

// Sends an echo request and expects the echo reply as the next frame: the
// frames sent before have been handled, and no capture reply came between.
void ExpectEchoNext(WsClient& c) {
  // An ASSERT here returns only from this helper, so the calling test goes on after such a
  // failure.
  ASSERT_TRUE(c.Send("x"));
  auto f = c.Receive();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, kEcho);
}

// Content is Base64 of JPEG bytes; the check on the JPEG start marker reports other data plainly,
// and a failed decode gives a null QImage that ExpectPattern rejects.
QImage DecodeContent(const QJsonObject& reply) {
  QByteArray jpeg = QByteArray::fromBase64(reply.value("Content").toString().toLatin1());
  EXPECT_TRUE(jpeg.startsWith("\xff\xd8\xff")) << "not JPEG data";
  return QImage::fromData(jpeg, "JPG");
}

// The colour at (x, y) of image is quadrant q of the pattern, within JPEG's
// rounding.
::testing::AssertionResult PixelIs(const QImage& image, int x, int y, Rgb want) {
  // Each channel may differ by up to 6 to absorb JPEG's lossy rounding: wanting 200 accepts
  // anything from 194 to 206.
  QRgb got = image.pixel(x, y);
  int dr = qRed(got) - want.r, dg = qGreen(got) - want.g, db = qBlue(got) - want.b;
  if (std::abs(dr) <= 6 && std::abs(dg) <= 6 && std::abs(db) <= 6) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << qRed(got) << ","
                                       << qGreen(got) << "," << qBlue(got) << " not " << want.r << ","
                                       << want.g << "," << want.b;
}

// The pattern's four quadrant centres, seen at offset (ox, oy) of image.
void ExpectPattern(const QImage& image, int ox, int oy) {
  ASSERT_FALSE(image.isNull());
  // Quadrant q uses column q % 2 and row q / 2, so for the 200 x 120 pattern q=0 is checked at
  // (50, 30) and q=3 at (150, 90), each against kQuadrants[q].
  const int cx[2] = {kPatW / 4, kPatW * 3 / 4}, cy[2] = {kPatH / 4, kPatH * 3 / 4};
  for (int q = 0; q < 4; ++q) EXPECT_TRUE(PixelIs(image, ox + cx[q % 2], oy + cy[q / 2], kQuadrants[q])) << q;
}

// One X server with the pattern window and one Snapwell in server mode for
// the protocol tests.
class ServerTest : public DesktopSuite<ServerTest> {
 protected:
  // Runs once for all ServerTest cases; the origin variable set here is what
  // WebOriginsAreRefusedUnlessListed expects to be served.
  static void SetUpTestSuite() {
    StartDesktop({kScreenW, kScreenH, {kPatX, kPatY, kPatW, kPatH}, {},
                  {"SNAPWELL_ALLOWED_ORIGINS=https://chat.example.org"}});
  }
  void SetUp() override {
    // A failed start leaves app_ null, and StartDesktop has already recorded why, so each test
    // skips instead of failing on refused connections.
    if (!app_) GTEST_SKIP() << "no server";
  }
};

TEST_F(ServerTest, GreetingOnBothPorts) {
  // Both ports must upgrade and send the same greeting as a text frame.
  for (int port : {kPort1, kPort2}) {
    auto c = WsClient::Connect(port);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->upgraded()) << c->status();
    auto f = c->Receive();
    ASSERT_TRUE(f) << port;
    EXPECT_EQ(f->opcode, 1);
    EXPECT_EQ(f->payload, "0,welcome!");
  }
}

// Malformed, empty, binary, array and explicit echo frames all get one identical text reply, so
// none of them is taken as a capture command.
TEST_F(ServerTest, EveryOtherFrameGetsTheEchoReplyByteForByte) {
  auto c = Open(kPort2);
  ASSERT_TRUE(c);
  struct Case {
    const char* name;
    std::string payload;
    int opcode;
  } cases[] = {
      {"one character", "x", 1},
      {"empty", "", 1},
      {"bad percent", "x%7B%ZZ%7D", 1},
      {"invalid UTF-8", "x%7B%22a%22%3A%22%C3%28%22%7D", 1},
      {"echo request", "1%7B%22command%22%3A%22echo%22%7D", 1},
      {"binary echo request", "1%7B%22command%22%3A%22echo%22%7D", 2},
      {"array", "1%5B1%5D", 1},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(c->Send(k.payload, k.opcode)) << k.name;
    auto f = c->Receive();
    ASSERT_TRUE(f) << k.name;
    EXPECT_EQ(f->opcode, 1) << k.name;
    // The size check reports a changed length on its own line before the full comparison below.
    EXPECT_EQ(f->payload.size(), 158u) << k.name;
    EXPECT_EQ(f->payload, kEcho) << k.name;
  }
}

// The rectangle is exactly the pattern window, so the image must show the pattern from its own
// top-left.
TEST_F(ServerTest, RectangleCaptureMatchesTheScreen) {
  auto c = Open(kPort1);
  ASSERT_TRUE(c);
  std::string command = "{\"AutoCaptureFlag\":1,\"x\":" + std::to_string(kPatX) + ",\"y\":" +
                        std::to_string(kPatY) + ",\"Width\":" + std::to_string(kPatW) +
                        ",\"Height\":" + std::to_string(kPatH) + "}";
  QJsonObject reply = Capture(*c, command);
  EXPECT_EQ(reply.value("Type").toInt(), 1);
  EXPECT_EQ(reply.value("x").toInt(), kPatX);
  EXPECT_EQ(reply.value("y").toInt(), kPatY);
  EXPECT_EQ(reply.value("Width").toInt(), kPatW);
  EXPECT_EQ(reply.value("Height").toInt(), kPatH);
  EXPECT_EQ(reply.value("Info").toString(), "");
  EXPECT_EQ(reply.value("Result").toInt(), 0);
  EXPECT_EQ(reply.value("command").toString(), "CaptureCommand");
  EXPECT_EQ(reply.value("LocalPath").toString(), "");
  EXPECT_EQ(reply.value("Ver").toString(), "1.0.0.2");
  QImage image = DecodeContent(reply);
  EXPECT_EQ(image.size(), QSize(kPatW, kPatH));
  ExpectPattern(image, 0, 0);

  // The pasteboard holds the image decoded from the same JPEG bytes.
  QByteArray jpeg = QByteArray::fromBase64(reply.value("Content").toString().toLatin1());
  // The clipboard's JPEG must equal the reply's bytes; the PNG is compared after converting both
  // images to RGB32, because the two decoders may return different formats.
  EXPECT_EQ(ReadClipboard(x_->display(), "image/jpeg"), jpeg.toStdString());
  auto png = ReadClipboard(x_->display(), "image/png");
  ASSERT_TRUE(png);
  QImage pasted = QImage::fromData(QByteArray::fromStdString(*png), "PNG");
  EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));

  // A binary frame with a command is handled like a text frame; a command
  // without the rectangle captures the same one again.
  reply = Capture(*c, "{\"AutoCaptureFlag\":1}", 2);
  EXPECT_EQ(reply.value("x").toInt(), kPatX);
  EXPECT_EQ(DecodeContent(reply).size(), QSize(kPatW, kPatH));
}

TEST_F(ServerTest, FullScreenCaptureMatchesTheScreen) {
  auto c = Open(kPort2);
  ASSERT_TRUE(c);
  QJsonObject reply = Capture(*c, "{\"AutoCaptureFlag\":2}");
  EXPECT_EQ(reply.value("Type").toInt(), 1);
  EXPECT_EQ(reply.value("x").toInt(), 0);
  EXPECT_EQ(reply.value("y").toInt(), 0);
  EXPECT_EQ(reply.value("Width").toInt(), kScreenW);
  EXPECT_EQ(reply.value("Height").toInt(), kScreenH);
  QImage image = DecodeContent(reply);
  EXPECT_EQ(image.size(), QSize(kScreenW, kScreenH));
  // In a full-screen shot the pattern sits at its window offset, and a point near the bottom-right
  // corner lies outside every window, so it is the black desktop.
  ExpectPattern(image, kPatX, kPatY);
  EXPECT_TRUE(PixelIs(image, kScreenW - 10, kScreenH - 10, Rgb{0, 0, 0}));
}

TEST_F(ServerTest, RectangleIsCutToTheScreen) {
  auto c = Open(kPort1);
  ASSERT_TRUE(c);
  // x=1000 leaves 24 pixels of the 1024-wide screen and y=700 leaves 68 of its 768 rows, so the
  // 100 x 100 request comes back as 24 x 68.
  QJsonObject reply = Capture(*c, "{\"AutoCaptureFlag\":1,\"x\":1000,\"y\":700,\"Width\":100,\"Height\":100}");
  EXPECT_EQ(reply.value("Width").toInt(), kScreenW - 1000);
  EXPECT_EQ(reply.value("Height").toInt(), kScreenH - 700);
  EXPECT_EQ(DecodeContent(reply).size(), QSize(kScreenW - 1000, kScreenH - 700));

  // An area without pixels gives an empty "Content".
  reply = Capture(*c, "{\"AutoCaptureFlag\":1,\"x\":5000,\"y\":-5000,\"Width\":2147483647,\"Height\":10}");
  EXPECT_EQ(reply.value("Type").toInt(), 1);
  EXPECT_EQ(reply.value("Width").toInt(), 0);
  EXPECT_EQ(reply.value("Content").toString(), "");
}

TEST_F(ServerTest, NewerCommandOnAnotherConnectionTakesOverTheReply) {
  auto first = Open(kPort1);
  auto second = Open(kPort2);
  ASSERT_TRUE(first && second);
  // An interactive command: applied, it takes the reply target, publishes nothing.
  ASSERT_TRUE(first->Send(Encoded("{\"AutoCaptureFlag\":0}")));
  ExpectEchoNext(*first);
  // The full-screen reply arrives on second, the newer sender, and the echo check on first
  // afterwards shows first received nothing from it.
  EXPECT_EQ(Capture(*second, "{\"AutoCaptureFlag\":2}").value("Width").toInt(), kScreenW);
  ExpectEchoNext(*first);
}

TEST_F(ServerTest, CommandThatStartsNothingTakesOverTheTarget) {
  auto first = Open(kPort1);
  auto second = Open(kPort1);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->Send(Encoded("{\"AutoCaptureFlag\":0}")));
  ExpectEchoNext(*first);
  // Nothing is captured for it.
  ASSERT_TRUE(second->Send(Encoded("{\"CmdType\":-1,\"AutoCaptureFlag\":2}")));
  // second gets only its echo, so no capture reply was queued ahead of it for the CmdType -1
  // command.
  ExpectEchoNext(*second);
}

// The payload is one byte over 1 MiB, sent as a binary frame.
TEST_F(ServerTest, OversizedFrameClosesOnlyThatConnection) {
  auto big = Open(kPort1);
  auto other = Open(kPort1);
  ASSERT_TRUE(big && other);
  // The server may close on reading the frame's header, before all of it is
  // written: the send then fails with the connection reset.
  (void)big->Send(std::string((1 << 20) + 1, 'a'), 2);
  // Only big is closed; other, on the same port, still gets a full-screen capture afterwards.
  EXPECT_TRUE(big->WaitClosed());
  EXPECT_EQ(Capture(*other, "{\"AutoCaptureFlag\":2}").value("Type").toInt(), 1);
}

// A served origin must upgrade and then greet; a refused one must fail the upgrade, and its status
// is printed. The loopback origin on Snapwell's own port is refused too, and "null" is the literal
// value browsers send for an opaque origin.
TEST_F(ServerTest, WebOriginsAreRefusedUnlessListed) {
  struct Case {
    const char* origin;
    bool served;
  } cases[] = {
      {"", true},
      {"https://chat.example.org", true},
      {"https://evil.example", false},
      {"http://127.0.0.1:30101", false},
      {"null", false},
  };
  for (const Case& k : cases) {
    // Each case opens its own connection to kPort2 with that origin.
    auto c = WsClient::Connect(kPort2, k.origin);
    ASSERT_TRUE(c) << k.origin;
    EXPECT_EQ(c->upgraded(), k.served) << k.origin << ": " << c->status();
    if (k.served) {
      auto f = c->Receive();
      ASSERT_TRUE(f);
      EXPECT_EQ(f->payload, "0,welcome!");
    }
  }
}

// Holds a TCP port on 127.0.0.1 for the life of the object.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    // If socket fails, fd_ stays -1 and bind fails, leaving ok_ false.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // SO_REUSEADDR lets the bind succeed while earlier connections to the port linger in
    // TIME_WAIT.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 4) == 0;
  }
  // Closing here frees the port when the test ends, so later Snapwell processes can bind kPort1
  // again.
  ~PortHolder() { close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// The holder takes kPort1 before Snapwell starts, so Snapwell's bind there fails and is logged
// while kPort2 still serves a 640-wide full screen.
TEST(PortTest, TakenPortLeavesTheOtherServing) {
  auto x = XServer::Start(640, 480);
  ASSERT_TRUE(x);
  PortHolder holder(kPort1);
  ASSERT_TRUE(holder.ok());
  auto app = StartSnapwell(x->display());
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->WaitForOutput("Started on port 30102\n", kStart)) << app->Output() << app->Errors();
  EXPECT_NE(app->Output().find("mg_bind failed: 30101\n"), std::string::npos) << app->Output();
  auto c = WsClient::Connect(kPort2);
  ASSERT_TRUE(c && c->upgraded());
  ASSERT_TRUE(c->Receive());
  EXPECT_EQ(Capture(*c, "{\"AutoCaptureFlag\":2}").value("Width").toInt(), 640);
}

// Two screens of different sizes side by side (one X screen split into two
// monitors): a capture takes the screen under the pointer, measured from that
// screen's top-left, and choosing an area follows the pointer to the other.
class MultiScreenTest : public DesktopSuite<MultiScreenTest> {
 protected:
  // Left is 800 x 600 at the origin and right is 640 x 480 starting at x=800, so the X screen is
  // 1440 x 600: the sum of the widths by the left screen's height.
  static constexpr XMonitor kLeft{0, 0, 800, 600}, kRight{800, 0, 640, 480};
  // The pattern on the right screen, 100 pixels in from its top-left.
  static constexpr int kOnRight = 100;

  static void SetUpTestSuite() {
    // The pattern is placed at root (900, 100), which is (100, 100) on the right screen.
    StartDesktop({kLeft.width + kRight.width, kLeft.height, {kRight.x + kOnRight, kOnRight, kPatW, kPatH},
                  {kLeft, kRight}, {}});
  }
  void SetUp() override {
    if (!app_) GTEST_SKIP() << "no server";
    // Each test gets a fresh, greeted client on kPort1, released along with the fixture.
    client_ = Open(kPort1);
    ASSERT_TRUE(client_);
  }
  // Coordinates are root pixels; the result is Xdotool's own success flag.
  bool PointerAt(int x, int y) { return Xdotool(x_->display(), {"mousemove", std::to_string(x), std::to_string(y)}); }

  std::unique_ptr<WsClient> client_;
};

TEST_F(MultiScreenTest, FullScreenIsTheScreenUnderThePointer) {
  struct Case {
    const char* name;
    XMonitor screen;
  } cases[] = {{"left", kLeft}, {"right", kRight}, {"left again", kLeft}};
  for (const Case& k : cases) {
    // The pointer goes to each screen's horizontal centre at half its height, e.g. (1120, 240) on
    // the right screen; "left again" shows the choice follows the pointer back.
    ASSERT_TRUE(PointerAt(k.screen.x + k.screen.width / 2, k.screen.height / 2)) << k.name;
    QJsonObject reply = Capture(*client_, "{\"AutoCaptureFlag\":2}");
    EXPECT_EQ(reply.value("x").toInt(), 0) << k.name;
    EXPECT_EQ(reply.value("y").toInt(), 0) << k.name;
    EXPECT_EQ(reply.value("Width").toInt(), k.screen.width) << k.name;
    EXPECT_EQ(reply.value("Height").toInt(), k.screen.height) << k.name;
    QImage image = DecodeContent(reply);
    EXPECT_EQ(image.size(), QSize(k.screen.width, k.screen.height)) << k.name;
    // The pattern is checked only on a right-screen image of the right size, so a capture of the
    // wrong screen fails the size checks without a flood of pixel failures.
    if (k.screen.x == kRight.x && image.size() == QSize(kRight.width, kRight.height)) {
      ExpectPattern(image, kOnRight, kOnRight);
    }
  }
}

TEST_F(MultiScreenTest, RectangleIsMeasuredFromThatScreensTopLeft) {
  // With the pointer at (1300, 400) on the right screen, x=100 and y=100 count from (800, 0) and
  // land on the pattern at root (900, 100).
  ASSERT_TRUE(PointerAt(kRight.x + 500, 400));
  QJsonObject reply = Capture(*client_, "{\"AutoCaptureFlag\":1,\"x\":" + std::to_string(kOnRight) + ",\"y\":" +
                                            std::to_string(kOnRight) + ",\"Width\":" + std::to_string(kPatW) +
                                            ",\"Height\":" + std::to_string(kPatH) + "}");
  EXPECT_EQ(reply.value("x").toInt(), kOnRight);
  EXPECT_EQ(reply.value("y").toInt(), kOnRight);
  QImage image = DecodeContent(reply);
  ASSERT_EQ(image.size(), QSize(kPatW, kPatH));
  ExpectPattern(image, 0, 0);
}

TEST_F(MultiScreenTest, ChoosingFollowsThePointerToTheOtherScreen) {
  ASSERT_TRUE(PointerAt(400, 300));
  // An AutoCaptureFlag of 0 opens the interactive editor on the screen under the pointer, here the
  // left one.
  ASSERT_TRUE(client_->Send(Encoded("{\"AutoCaptureFlag\":0}")));
  ASSERT_TRUE(WaitEditorFocus(x_->display(), kLeft.x, kLeft.y, kLeft.width, kLeft.height, milliseconds(10000)))
      << app_->Errors();
  ASSERT_TRUE(PointerAt(kRight.x + 300, 200));
  ASSERT_TRUE(WaitEditorFocus(x_->display(), kRight.x, kRight.y, kRight.width, kRight.height, milliseconds(10000)))
      << app_->Errors();
  // The process's error output must mention "recapture" once the editor has moved screens.
  EXPECT_NE(app_->Errors().find("recapture"), std::string::npos);
  // Choosing there: the area is measured on the right screen.
  ASSERT_TRUE(ChooseArea(x_->display(), Area{kRight.x + 50, 60, kRight.x + 550, 400}, milliseconds(10000)));
  ASSERT_TRUE(Xdotool(x_->display(), {"key", "Return"}));
  auto f = client_->Receive();
  ASSERT_TRUE(f);
  QJsonObject reply = ParseReply(*f);
  EXPECT_EQ(reply.value("Type").toInt(), 1);
  // The area from root (850, 60) to (1350, 400) is reported from the right screen's corner as 50,
  // 60, 500 x 340, so the pattern at (900, 100) appears at (50, 40) in the image.
  EXPECT_EQ(reply.value("x").toInt(), 50);
  EXPECT_EQ(reply.value("y").toInt(), 60);
  EXPECT_EQ(reply.value("Width").toInt(), 500);
  EXPECT_EQ(reply.value("Height").toInt(), 340);
  ExpectPattern(DecodeContent(reply), kOnRight - 50, kOnRight - 60);
}

// An area resized past the edge of its screen onto the next one: the reply
// describes the image it carries, and the toolbar stays on the capture
// screen, where it can be clicked.
TEST_F(MultiScreenTest, AreaResizedOntoTheNextScreenReportsItsImageAndKeepsTheToolbar) {
  ASSERT_TRUE(PointerAt(400, 300));
  ASSERT_TRUE(client_->Send(Encoded("{\"AutoCaptureFlag\":0}")));
  ASSERT_TRUE(WaitEditorFocus(x_->display(), kLeft.x, kLeft.y, kLeft.width, kLeft.height, milliseconds(10000)))
      << app_->Errors();
  // The chosen area, from (400, 100) to (760, 400), lies wholly on the left screen before its
  // right handle is dragged to x=1100.
  ASSERT_TRUE(ChooseArea(x_->display(), Area{400, 100, 760, 400}, milliseconds(10000)));
  // The handle in the middle of the right edge, dragged 300 pixels onto the
  // right screen.
  ASSERT_TRUE(Xdotool(x_->display(), {"mousemove", "760", "250", "mousedown", "1"}));
  // The pointer passes through 900 so the drag crosses onto the right screen in steps before
  // release at 1100.
  ASSERT_TRUE(Xdotool(x_->display(), {"mousemove", "900", "250"}));
  ASSERT_TRUE(Xdotool(x_->display(), {"mousemove", "1100", "250", "mouseup", "1"}));
  // The toolbar is expected where it would sit for the area cut at x=800, the left screen's edge;
  // its background colour is checked 6 pixels in, within 2 per channel.
  const Toolbar bar(Area{400, 100, kLeft.width, 400});
  ASSERT_TRUE(WaitPixel(x_->display(), bar.x + 6, bar.y + 6, XPixel{24, 24, 24}, 2, milliseconds(10000)))
      << "no toolbar at the right edge of the capture screen";
  ASSERT_TRUE(Xdotool(x_->display(), {"mousemove", std::to_string(bar.finish()), std::to_string(bar.buttonY()),
                                      "click", "1"}));
  auto f = client_->Receive();
  ASSERT_TRUE(f) << "the toolbar's finish gave no reply";
  QJsonObject reply = ParseReply(*f);
  EXPECT_EQ(reply.value("Type").toInt(), 1);
  EXPECT_EQ(reply.value("x").toInt(), 400);
  EXPECT_EQ(reply.value("y").toInt(), 100);
  // Only the left-screen part is reported: Width 800 - 400 = 400 and Height 400 - 100 = 300, and
  // the decoded image must match those numbers.
  EXPECT_EQ(reply.value("Width").toInt(), kLeft.width - 400);
  EXPECT_EQ(reply.value("Height").toInt(), 300);
  EXPECT_EQ(DecodeContent(reply).size(), QSize(reply.value("Width").toInt(), reply.value("Height").toInt()));
}

// The params file asks for a full screen, yet the result carries 10, 20, 300 x 200 from the launch
// argument's last four fields.
TEST(LocalModeTest, RectangleCaptureWritesTheResultFileAndExitsWithItsType) {
  auto x = XServer::Start(kScreenW, kScreenH);
  ASSERT_TRUE(x);
  TempDir dir;
  std::string params = dir.path() + "/params.json", result = dir.path() + "/result.json";
  WriteFile(params, R"({"Ex":1,"AutoCaptureFlag":2,"x":1})");
  // StartTime must fall between this reading and the one after exit, both milliseconds since the
  // epoch.
  auto before = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  auto app = StartSnapwell(x->display(), {"startfromlocal," + params + "," + result + ",any,0,1,10,20,300,200"});
  ASSERT_TRUE(app);
  // The process's exit status is the result's Type, 1 for a capture.
  auto status = app->WaitExit(kStart);
  ASSERT_TRUE(status) << app->Errors();
  EXPECT_EQ(*status, 1) << app->Errors();
  auto after = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string text = ReadFile(result);
  EXPECT_NE(text.find("\n"), std::string::npos) << "not pretty-printed";
  QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
  // QJsonObject::keys() is sorted, so this checks for exactly these seven keys; in particular
  // there is no Content.
  EXPECT_EQ(o.keys(), (QStringList{"Height", "Info", "StartTime", "Type", "Width", "x", "y"}));
  EXPECT_EQ(o.value("Type").toInt(), 1);
  EXPECT_EQ(o.value("x").toInt(), 10);
  EXPECT_EQ(o.value("y").toInt(), 20);
  EXPECT_EQ(o.value("Width").toInt(), 300);
  EXPECT_EQ(o.value("Height").toInt(), 200);
  EXPECT_EQ(o.value("Info").toString(), "");
  EXPECT_GE(o.value("StartTime").toInteger(), before.count());
  EXPECT_LE(o.value("StartTime").toInteger(), after.count());
  EXPECT_NE(app->Errors().find("local capture enter."), std::string::npos);
  EXPECT_NE(app->Errors().find("save success."), std::string::npos);
}

// A result file that cannot be written: the run exits with the status of no
// result, never with a result type, and says why.
TEST(LocalModeTest, UnwritableResultFileExitsWithNoResult) {
  auto x = XServer::Start(320, 240);
  ASSERT_TRUE(x);
  // Both paths lie under a directory that does not exist, so the result cannot be written.
  auto app = StartSnapwell(x->display(), {"startfromlocal,/nonexistent/p.json,/nonexistent/dir/r.json,,0,2,0,0,0,0"});
  ASSERT_TRUE(app);
  auto status = app->WaitExit(kStart);
  ASSERT_TRUE(status);
  // The status is compared with the named constant, and it must differ from every result Type.
  EXPECT_EQ(*status, LOCAL_EXIT_NO_RESULT);
  EXPECT_NE(app->Errors().find("save failed:"), std::string::npos) << app->Errors();
  EXPECT_NE(app->Errors().find("no result written"), std::string::npos) << app->Errors();
}

TEST(LocalModeTest, FullScreenCoversTheScreenWhateverTheDesktopScale) {
  auto x = XServer::Start(640, 480);
  ASSERT_TRUE(x);
  // A desktop set up for a high-density screen.
  ASSERT_TRUE(SetResources(x->display(), "Xft.dpi:\t192\n"));
  TempDir dir;
  std::string result = dir.path() + "/result.json";
  // Xft.dpi 192 is twice the common 96; each case sets a scale of 2 in a different way, and every
  // one must still cover the 640 x 480 screen.
  struct Case {
    const char* name;
    std::vector<std::string> env;
  } cases[] = {
      {"Xft.dpi 192", {}},
      {"QT_SCALE_FACTOR", {"QT_SCALE_FACTOR=2"}},
      {"QT_SCREEN_SCALE_FACTORS", {"QT_SCREEN_SCALE_FACTORS=2"}},
  };
  for (const Case& k : cases) {
    // Every case writes the same result path, so one that wrote nothing would read the previous
    // case's file; the exit status is checked first.
    auto app = StartSnapwell(x->display(), {"startfromlocal,/nonexistent," + result + ",,0,2,0,0,0,0"}, k.env);
    ASSERT_TRUE(app) << k.name;
    auto status = app->WaitExit(kStart);
    ASSERT_TRUE(status) << k.name;
    EXPECT_EQ(*status, 1) << k.name;
    QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(result))).object();
    EXPECT_EQ(o.value("Width").toInt(), 640) << k.name;
    EXPECT_EQ(o.value("Height").toInt(), 480) << k.name;
  }
}

}  // namespace
}  // namespace snapwell::test
