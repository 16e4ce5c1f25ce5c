// The reply wake-up and the focus-loss rule as the running program uses
// them: Snapwell with a reply poll too long to matter and a long grace time
// for a lost focus, so that only the wake-up sends a reply in time and the
// grace time ends only after the test has set up what it judges.
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <gtest/gtest.h>

#include "Snapwell/tests/desktop_suite.h"
#include "Snapwell/tests/session_driver.h"
#include "Snapwell/tests/x_probe.h"

// After Qt's headers: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace snapwell::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kScreenW = 800, kScreenH = 600;
const milliseconds kWait{10000};

std::string Encoded(const char* json) { return "1" + QUrl::toPercentEncoding(QByteArray(json)).toStdString(); }

QJsonObject ParseReply(const Frame& f) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(f.payload.substr(1))).object();
}


// Stands in for a window manager that holds the windows asked to be shown
// (redirected map requests) until it is dropped, which shows them.
class MapHolder {
 public:
  explicit MapHolder(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureRedirectMask);
    XSync(d_, False);
  }
  ~MapHolder() {
    if (!d_) return;
    XSelectInput(d_, DefaultRootWindow(d_), NoEventMask);
    for (Window w : held_) XMapWindow(d_, w);
    XSync(d_, False);
    XCloseDisplay(d_);
  }
  MapHolder(const MapHolder&) = delete;
  MapHolder& operator=(const MapHolder&) = delete;

  bool ok() const { return d_ != nullptr; }
  // Takes the keyboard focus away from every window.
  void FocusNowhere() {
    XSetInputFocus(d_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(d_, False);
  }
  // Waits for a window to be asked to show and holds it; false at the deadline.
  bool WaitMapRequest(milliseconds timeout) {
    for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == MapRequest) {
          held_.push_back(e.xmaprequest.window);
          return true;
        }
        if (e.type == ConfigureRequest) {  // granted as asked
          const XConfigureRequestEvent& r = e.xconfigurerequest;
          XWindowChanges c{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
          XConfigureWindow(d_, r.window, static_cast<unsigned>(r.value_mask), &c);
        }
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, 20);
    }
    return false;
  }

 private:
  Display* d_;
  std::vector<Window> held_;
};

class WiringTest : public DesktopSuite<WiringTest> {
 protected:
  static void SetUpTestSuite() {
    StartDesktop({kScreenW, kScreenH, {100, 100, 200, 120}, {},
                  {"SNAPWELL_REPLY_POLL_MS=600000", "SNAPWELL_FOCUS_GRACE_MS=4000"}});
  }
  void SetUp() override {
    if (!app_) GTEST_SKIP() << "no server";
    client_ = Open(30101);
    ASSERT_TRUE(client_);
  }
  // Starts an interactive session and waits until the editor has the focus.
  void StartSession() {
    ASSERT_TRUE(Xdotool(x_->display(), {"mousemove", "700", "500"}));
    ASSERT_TRUE(client_->Send(Encoded(R"({"AutoCaptureFlag":0})")));
    ASSERT_TRUE(WaitEditorFocus(x_->display(), 0, 0, kScreenW, kScreenH, kWait)) << app_->Errors();
  }
  // Polls Snapwell's log, from offset from on, until it holds text; returns
  // where text ends there, or nothing at the deadline.
  std::optional<size_t> WaitLog(const std::string& text, size_t from) {
    for (auto deadline = Clock::now() + kWait; Clock::now() < deadline;) {
      const std::string log = app_->Errors();
      if (size_t at = log.find(text, from); at != std::string::npos) return at + text.size();
      std::this_thread::sleep_for(milliseconds(20));
    }
    return std::nullopt;
  }
  // The session whose focus loss Snapwell logs next from offset from on
  // (one that ran: a loss between sessions is not the one looked for).
  uint64_t WaitLossOfASession(size_t from) {
    while (auto end = WaitLog("focus lost, session ", from)) {
      const std::string log = app_->Errors();
      const uint64_t session = std::strtoull(log.c_str() + *end, nullptr, 10);
      if (session != 0) return session;
      from = *end;
    }
    return 0;
  }

  std::unique_ptr<WsClient> client_;
};

// A session that the user finishes: its result wakes the server loop, which
// sends the reply at once rather than at its next poll.
TEST_F(WiringTest, FinishedSessionIsRepliedWithoutWaitingForThePoll) {
  StartSession();
  ASSERT_TRUE(ChooseArea(x_->display(), Area{100, 100, 400, 300}, kWait));
  ASSERT_TRUE(Xdotool(x_->display(), {"key", "Return"}));
  auto f = client_->Receive(kWait);
  ASSERT_TRUE(f) << "no reply before the poll";
  QJsonObject reply = ParseReply(*f);
  EXPECT_EQ(reply.value("Type").toInt(), 1);
  EXPECT_EQ(reply.value("Width").toInt(), 300);
}

// The focus was lost while one session ran; a new session began before the
// grace time ended and never had the focus (its window is not shown yet):
// the loss does not cancel it.
TEST_F(WiringTest, LossBeforeASessionBeganDoesNotCancelIt) {
  StartSession();
  {
    MapHolder holder(x_->display());
    ASSERT_TRUE(holder.ok());
    const size_t from = app_->Errors().size();
    holder.FocusNowhere();
    const uint64_t lost = WaitLossOfASession(from);
    ASSERT_NE(lost, 0u) << app_->Errors();
    ASSERT_TRUE(client_->Send(Encoded(R"({"AutoCaptureFlag":0})")));
    ASSERT_TRUE(holder.WaitMapRequest(kWait)) << "the new session's editor was not asked to show";
    // The grace time of the loss ends while the new session runs unfocused.
    ASSERT_TRUE(WaitLog("focus loss of session " + std::to_string(lost) + " passed over", from))
        << app_->Errors();
    auto f = client_->Receive(milliseconds(0));
    EXPECT_FALSE(f) << "the loss cancelled the new session: " << f->payload.substr(0, 40);
  }
  // The session still runs: a full-screen command ends it with its own reply.
  ASSERT_TRUE(client_->Send(Encoded(R"({"AutoCaptureFlag":2})")));
  auto f = client_->Receive(kWait);
  ASSERT_TRUE(f);
  EXPECT_EQ(ParseReply(*f).value("Type").toInt(), 1);
}

}  // namespace
}  // namespace snapwell::test
