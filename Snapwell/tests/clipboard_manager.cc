/*
 * Runs a clipboard manager on a thread of its own, with its own X connection. Start launches that
 * thread and blocks until Run reports whether its setup worked; Run then handles events until the
 * destructor sets stop_. The test thread and the manager thread share saved_, pngReads_ and
 * grabbed_ under mu_: Run and SaveTargets change them and notify changed_, and the Wait methods
 * block on changed_ until their condition holds or their timeout passes. Saving a target and
 * reading the PNG both go through ReadClipboard, which opens a separate connection for each read.
 */
#include "Snapwell/tests/clipboard_manager.h"

#include <poll.h>

#include <vector>

#include "Snapwell/tests/clipboard_reader.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace snapwell::test {

namespace {

// How long one conversion of the owner's may take.
constexpr std::chrono::milliseconds kConvertWait{20000};

}  // namespace

std::unique_ptr<FakeClipboardManager> FakeClipboardManager::Start(const std::string& display, Options options) {
  auto manager = std::unique_ptr<FakeClipboardManager>(new FakeClipboardManager(display, options));
  std::promise<bool> started;
  // started is a local of Start captured by reference; it stays valid only because Start blocks on
  // its future, so Run must not touch it after setting it.
  manager->thread_ = std::thread([m = manager.get(), &started] { m->Run(&started); });
  // On failure the returned null drops the unique_ptr, whose destructor joins the thread Run has
  // already left.
  if (!started.get_future().get()) return nullptr;
  return manager;
}

FakeClipboardManager::~FakeClipboardManager() {
  stop_ = true;
  // Run polls in 20 ms steps, so it sees stop_ soon; closing its connection also ends a server
  // grab it holds.
  thread_.join();
  // Only the manager's thread adds readers, so they are joined after it; each may still wait up to
  // kConvertWait.
  for (std::thread& reader : readers_) reader.join();
}

std::optional<std::map<std::string, std::string>> FakeClipboardManager::WaitSaved(
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // With a zero timeout this returns whatever was saved by then, as the exit test relies on.
  changed_.wait_for(lock, timeout, [this] { return saved_.has_value(); });
  return saved_;
}

FakeClipboardManager::PngReads FakeClipboardManager::WaitPngReadsEnded(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, timeout, [this] { return pngReads_.ended == pngReads_.started; });
  return pngReads_;
}

bool FakeClipboardManager::WaitGrabbed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [this] { return grabbed_; });
}

void FakeClipboardManager::SaveTargets() {
  std::map<std::string, std::string> saved;
  for (const std::string& target : ClipboardTargets(display_)) {
    // These targets describe the selection rather than hold its data.
    if (target == "TARGETS" || target == "TIMESTAMP" || target == "MULTIPLE" || target == "SAVE_TARGETS") continue;
    // A refused or timed-out target is simply left out of the map.
    if (auto bytes = ReadClipboard(display_, target, kConvertWait)) saved[target] = std::move(*bytes);
  }
  // The lock is taken only after the reads, so the Wait methods are not blocked during conversions
  // that may take 20 s each.
  std::lock_guard lock(mu_);
  // Only the first save is kept; a later SAVE_TARGETS is read again but not stored.
  if (!saved_) saved_ = std::move(saved);
  changed_.notify_all();
}

void FakeClipboardManager::Run(std::promise<bool>* started) {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return started->set_value(false);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  const Atom save = XInternAtom(d, "SAVE_TARGETS", False);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  bool ok = true;
  if (options_.saves) {
    XSetSelectionOwner(d, manager, w, CurrentTime);
    // Another client may already own the selection; reading the owner back makes Start fail then.
    ok = XGetSelectionOwner(d, manager) == w;
  }
  int fixesEvent = 0, fixesError = 0;
  if (options_.readPngOnOwnerChange) {
    ok = ok && XFixesQueryExtension(d, &fixesEvent, &fixesError);
    if (ok) XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard, XFixesSetSelectionOwnerNotifyMask);
  }
  // Ownership and event selection reach the server before Start returns and the test starts the
  // owner.
  XSync(d, False);
  // started lives only until it is set.
  started->set_value(ok);
  if (!ok) {
    XCloseDisplay(d);
    return;
  }
  pollfd fd{ConnectionNumber(d), POLLIN, 0};
  while (!stop_) {
    if (!XPending(d)) {
      ::poll(&fd, 1, 20);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == SelectionRequest) {
      const XSelectionRequestEvent& r = e.xselectionrequest;
      const bool saving = r.selection == manager && r.target == save;
      // Dropped without any SelectionNotify, so the owner's request is never answered.
      if (saving && options_.hangs) continue;
      if (saving && options_.grabsServer) {
        // Held until the connection closes.
        XGrabServer(d);
        XSync(d, False);
        std::lock_guard lock(mu_);
        grabbed_ = true;
        changed_.notify_all();
        continue;
      }
      // This runs on the manager's thread, so no other event is handled until every target is
      // read.
      if (saving) SaveTargets();
      XSelectionEvent n{};
      n.type = SelectionNotify;
      n.requestor = r.requestor;
      n.selection = r.selection;
      n.target = r.target;
      // None refuses any other request; SAVE_TARGETS is answered with its own property as success.
      n.property = saving ? r.property : None;
      n.time = r.time;
      XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&n));
      XFlush(d);
    } else if (options_.readPngOnOwnerChange && e.type == fixesEvent + XFixesSelectionNotify) {
      if (reinterpret_cast<const XFixesSelectionNotifyEvent&>(e).owner != None) {
        // On a thread of its own: a reader left unanswered must not keep the
        // next owner change from being read.
        {
          std::lock_guard lock(mu_);
          ++pngReads_.started;
        }
        readers_.emplace_back([this] {
          std::chrono::steady_clock::time_point answeredAt{};
          ClipboardReadOptions read;
          read.timeout = kConvertWait;
          read.answeredAt = &answeredAt;
          (void)ReadClipboard(display_, "image/png", read);
          std::lock_guard lock(mu_);
          ++pngReads_.ended;
          // answeredAt keeps its zero value only when the owner neither sent data nor refused
          // before the timeout.
          if (answeredAt == std::chrono::steady_clock::time_point{}) ++pngReads_.unanswered;
          changed_.notify_all();
        });
      }
    }
  }
  XCloseDisplay(d);
}

}  // namespace snapwell::test
