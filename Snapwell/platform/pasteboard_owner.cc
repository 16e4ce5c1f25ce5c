#include "Snapwell/platform/pasteboard_owner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Snapwell/platform/jpeg_decoder.h"
#include "Snapwell/platform/png_writer.h"
#include "common/no_destructor.h"

namespace snapwell {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::shared_ptr<const QByteArray>;

// How long Offer waits for the selection to be owned.
constexpr auto kOfferWait = std::chrono::milliseconds(1000);
// A reader that takes no increment for this long is dropped.
constexpr auto kTransferIdle = std::chrono::seconds(10);
// Transfers in increments. Any client may ask into any window, so nothing a
// request names tells who asked, and asking must cost a reader nothing that
// others can take from it. A request into the window and property of a
// transfer is left unanswered and leaves that transfer as it is, so that
// nobody can end or splice a reader's transfer by naming its property. An
// announced transfer (the size written, its reader yet to take it) is only
// a record here, and many may wait: beyond kMaxTransfers a new one ends the
// one announced longest ago whose reader has taken nothing, or is refused
// when every reader has taken some, so that others' requests, however many
// and into whichever windows, neither end a reader's transfer once it has
// begun to take it nor before it could answer (kMaxTransfers newer requests
// would have to come between: over a second at 60,000 a second). Each
// reader gets its next part as soon as it has taken the one before, without
// waiting for others: the parts that lie untaken (kept by the X server)
// hold at most kPartBudget together, beyond which a part is kMinPart, so
// readers that stall their transfers slow a reader that takes its parts
// down but never keep it waiting. While the budget is spent, a transfer
// whose part has lain untaken for kStall ends, giving its room back (its
// part stays on its reader's window, as any property a client leaves
// there).
constexpr size_t kMaxTransfers = size_t{1} << 16;
constexpr size_t kPartBudget = size_t{16} << 20;
constexpr size_t kMinPart = 4096;
constexpr auto kStall = std::chrono::seconds(2);
// Requests that wait for the PNG while it is made.
constexpr size_t kMaxWaiting = 64;
// How long the clipboard manager may take to save the image at exit.
constexpr auto kHandOverWait = std::chrono::seconds(5);
// How long the rest of the exit may take (the selection given up, the round
// trips that see it applied) before the X connections are cut, and how long
// the thread then has to end.
constexpr auto kCloseWait = std::chrono::seconds(1);
constexpr auto kCutWait = std::chrono::seconds(1);
// The longest wait for an event before the idle transfers are looked at.
constexpr auto kIdleWait = std::chrono::milliseconds(1000);
// The most events handled in one round.
constexpr int kEventBatch = 256;
// The size of one increment, at most.
constexpr uint32_t kIncrement = 1 << 20;

// A PNG encode on a worker thread; the worker sets png, then done.
struct Encode {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> done{false};
  QByteArray png;
};

struct Worker {
  std::shared_ptr<Encode> job;
  std::thread thread;
};

// A request that waits for the PNG.
struct Waiting {
  xcb_selection_request_event_t request;
  xcb_atom_t property;
};

// The reader's window and property that a transfer goes to.
using Destination = std::pair<xcb_window_t, xcb_atom_t>;
// Transfers in the order they were announced, or began.
using Order = std::list<Destination>;

// A transfer in increments: each time the reader deletes the property
// (the announcement first), the next part is written; a part of no bytes
// ends it once the reader has taken it too (until then the property is
// still the transfer's, and no other request may write into it).
struct Transfer {
  xcb_atom_t type;
  Bytes data;
  bool announced = true;  // its reader has not taken the announcement yet
  bool ending = false;    // the part of no bytes is written
  size_t sent = 0;
  size_t untaken = 0;  // the bytes of its part that the reader has not taken
  // The reader's latest step: the request, the announcement or a part taken.
  Clock::time_point last;
  Order::iterator place;  // in announced_ or, once begun, in begun_
};

using Transfers = std::map<Destination, Transfer>;

class XcbPasteboard final : public PasteboardOwner {
 public:
  XcbPasteboard() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { Run(); });
  }

  void Offer(QByteArray jpeg) override {
    std::unique_lock lock(mu_);
    if (broken_) return;
    const uint64_t generation = ++offered_;
    next_ = std::move(jpeg);
    hasNext_ = true;
    Wake(wake_);
    owned_.wait_for(lock, kOfferWait, [&] { return acknowledged_ >= generation || broken_; });
  }

  int encodesStarted() const override { return encodes_.load(); }
  int transfers() const override { return transferCount_.load(); }

  // Hands the image over and ends the thread (PasteboardOwner::Shutdown).
  // The X server may not answer at all (another client can hold a server
  // grab): once the exit has taken kHandOverWait and kCloseWait, the X
  // connections are cut, so that every round trip still waited for fails at
  // once.
  void Stop() {
    std::unique_lock lock(mu_);
    if (stopAsked_) return;
    stopAsked_ = true;
    stopAt_ = Clock::now();
    Wake(wake_);
    if (!ended_.wait_until(lock, stopAt_ + kHandOverWait + kCloseWait, [this] { return finished_; })) {
      for (const int fd : {connFd_, stampFd_}) {
        if (fd >= 0) ::shutdown(fd, SHUT_RD);
      }
      // A thread still connecting has no connection to cut; it is left to
      // the exit (it holds nothing that the exit destroys).
      if (!ended_.wait_for(lock, kCutWait, [this] { return finished_; })) {
        thread_.detach();
        return;
      }
    }
    lock.unlock();
    thread_.join();
  }

 private:
  static void Wake(int fd) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }

  // An input-only window of conn's own that reports its property changes.
  static xcb_window_t OwnWindow(xcb_connection_t* conn) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_window_t window = xcb_generate_id(conn);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    return window;
  }

  void Run() {
    conn_ = xcb_connect(nullptr, nullptr);
    stampConn_ = xcb_connect(nullptr, nullptr);
    {
      std::lock_guard lock(mu_);
      connFd_ = xcb_connection_has_error(conn_) ? -1 : xcb_get_file_descriptor(conn_);
      stampFd_ = xcb_connection_has_error(stampConn_) ? -1 : xcb_get_file_descriptor(stampConn_);
    }
    if (wake_ < 0 || xcb_connection_has_error(conn_) || xcb_connection_has_error(stampConn_)) return Close();
    window_ = OwnWindow(conn_);
    stampWindow_ = OwnWindow(stampConn_);
    clipboard_ = Intern("CLIPBOARD");
    targets_ = Intern("TARGETS");
    timestamp_ = Intern("TIMESTAMP");
    incr_ = Intern("INCR");
    png_ = Intern("image/png");
    jpeg_ = Intern("image/jpeg");
    stamp_ = Intern("SNAPWELL_PASTEBOARD_TIME");
    manager_ = Intern("CLIPBOARD_MANAGER");
    saveTargets_ = Intern("SAVE_TARGETS");
    const uint32_t limit = xcb_get_maximum_request_length(conn_) * 4;
    maxBytes_ = limit > 1024 ? limit - 512 : 0;
    increment_ = std::min(maxBytes_, kIncrement);

    while (!xcb_connection_has_error(conn_) && !StopAsked()) Step(kIdleWait);
    HandOver();
    Close();
  }

  // One round: takes a new image and finished encodes, drops idle
  // transfers, answers the events there are, then waits at most wait for
  // more (or for Offer or an encode to wake it).
  void Step(std::chrono::milliseconds wait) {
    TakeOffer();
    TakeEncode();
    ExpireTransfers();
    EndStalled();
    // In batches: a flood of requests does not keep the turns from being
    // given or the idle transfers from being dropped.
    for (int handled = 0; handled < kEventBatch; ++handled) {
      xcb_generic_event_t* e = xcb_poll_for_event(conn_);
      if (!e) break;
      Handle(e);
      std::free(e);
      // A new image goes before the rest of a flood of requests.
      TakeOffer();
    }
    xcb_flush(conn_);
    transferCount_ = static_cast<int>(transfers_.size());
    // Replies read while handling may have queued further events.
    if (xcb_generic_event_t* e = xcb_poll_for_queued_event(conn_)) {
      Handle(e);
      std::free(e);
      return;
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(wait.count())) > 0 && (fds[1].revents & POLLIN)) {
      uint64_t count;
      (void)!::read(wake_, &count, sizeof count);
    }
  }

  // At exit: a clipboard manager, when one runs, is asked to save the image
  // (SAVE_TARGETS) and is served until it answers, for at most
  // kHandOverWait, so that the image outlives the process.
  void HandOver() {
    if (xcb_connection_has_error(conn_) || !owner_ || !content_) return;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, manager_), nullptr);
    const bool managed = reply && reply->owner != XCB_NONE;
    std::free(reply);
    if (!managed) return;
    // No property: the manager saves every target offered.
    xcb_convert_selection(conn_, window_, manager_, saveTargets_, XCB_NONE, ServerTime());
    const auto deadline = StopTime() + kHandOverWait;
    while (!handedOver_ && !xcb_connection_has_error(conn_)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      Step(std::min(left, kIdleWait));
    }
  }

  // The end of the thread: Offer does nothing from now on; the selection is
  // given up (with its own time, so that a manager that took it over keeps
  // it), the requests already delivered and the readers still waiting are
  // refused, every encode is stopped and joined, and the X connections are
  // closed.
  void Close() {
    MarkBroken();
    if (owner_) xcb_set_selection_owner(conn_, XCB_NONE, clipboard_, ownerTime_);
    owner_ = false;
    content_.reset();
    // A round trip: every request given to this connection before the
    // release is then read, and refused.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
      Handle(e);
      std::free(e);
    }
    Supersede();
    for (Worker& worker : retired_) worker.thread.join();
    retired_.clear();
    transfers_.clear();
    announced_.clear();
    begun_.clear();
    untaken_ = 0;
    // Another round trip: the server has applied every answer before the
    // connection closes (it may drop what it has not read from a client it
    // can no longer write to).
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    {
      // Stop no longer cuts the connections: their descriptors are closed.
      std::lock_guard lock(mu_);
      connFd_ = stampFd_ = -1;
    }
    xcb_disconnect(conn_);
    xcb_disconnect(stampConn_);
    std::lock_guard lock(mu_);
    finished_ = true;
    ended_.notify_all();
  }

  bool StopAsked() {
    std::lock_guard lock(mu_);
    return stopAsked_;
  }

  Clock::time_point StopTime() {
    std::lock_guard lock(mu_);
    return stopAt_;
  }

  void MarkBroken() {
    std::lock_guard lock(mu_);
    broken_ = true;
    owned_.notify_all();
  }

  void Acknowledge(uint64_t generation) {
    std::lock_guard lock(mu_);
    acknowledged_ = std::max(acknowledged_, generation);
    owned_.notify_all();
  }

  xcb_atom_t Intern(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }

  // A new image from Offer: the old one's encode and waiting readers are
  // dropped; the selection is taken with a timestamp of the server's.
  void TakeOffer() {
    QByteArray jpeg;
    uint64_t generation;
    {
      std::lock_guard lock(mu_);
      if (!hasNext_) return;
      jpeg = std::move(next_);
      hasNext_ = false;
      generation = offered_;
    }
    Supersede();
    if (jpeg.isEmpty()) {
      content_.reset();
      if (owner_) xcb_set_selection_owner(conn_, XCB_NONE, clipboard_, XCB_CURRENT_TIME);
      owner_ = false;
      Acknowledge(generation);
      return;
    }
    content_ = std::make_shared<const QByteArray>(std::move(jpeg));
    ownerTime_ = ServerTime();
    xcb_set_selection_owner(conn_, window_, clipboard_, ownerTime_);
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr);
    owner_ = reply && reply->owner == window_;
    std::free(reply);
    Acknowledge(generation);
  }

  // The server's time now, from a property change on a window of the stamp
  // connection: no reader's request is queued before its event there, as
  // on the owner's connection, where a flood of them may wait.
  xcb_timestamp_t ServerTime() {
    xcb_change_property(stampConn_, XCB_PROP_MODE_APPEND, stampWindow_, stamp_, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(stampConn_);
    while (xcb_generic_event_t* e = xcb_wait_for_event(stampConn_)) {
      const bool stamp = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
      const xcb_timestamp_t time = stamp ? reinterpret_cast<const xcb_property_notify_event_t*>(e)->time : 0;
      std::free(e);
      if (stamp) return time;
    }
    return XCB_CURRENT_TIME;
  }

  void Supersede() {
    if (encode_.job) {
      encode_.job->cancelled = true;
      retired_.push_back(std::move(encode_));
      encode_ = Worker();
    }
    pngBytes_.reset();
    for (const Waiting& w : waiting_) Notify(w.request, XCB_NONE);
    waiting_.clear();
  }

  void StartEncode() {
    if (encode_.job) return;
    ++encodes_;
    encode_.job = std::make_shared<Encode>();
    encode_.thread = std::thread([job = encode_.job, jpeg = content_, wake = wake_] {
      const auto cancelled = [&] { return job->cancelled.load(); };
      const QImage image = DecodeJpeg(*jpeg, cancelled);
      if (!image.isNull() && !cancelled()) job->png = EncodePng(image, cancelled);
      job->done = true;
      Wake(wake);
    });
  }

  // A finished encode answers the readers waiting for it.
  void TakeEncode() {
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (!it->job->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = retired_.erase(it);
    }
    if (!encode_.job || !encode_.job->done) return;
    encode_.thread.join();
    QByteArray png = std::move(encode_.job->png);
    encode_ = Worker();
    if (!png.isEmpty()) pngBytes_ = std::make_shared<const QByteArray>(std::move(png));
    for (const Waiting& w : waiting_) {
      if (pngBytes_) {
        Send(w.request, w.property, pngBytes_);
      } else {
        Notify(w.request, XCB_NONE);
      }
    }
    waiting_.clear();
  }

  void Handle(const xcb_generic_event_t* e) {
    switch (e->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        OnRequest(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
        break;
      case XCB_SELECTION_CLEAR: {
        const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(e);
        if (clear->selection == clipboard_ && clear->owner == window_) {
          owner_ = false;
          Supersede();
          content_.reset();
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY:
        OnProperty(*reinterpret_cast<const xcb_property_notify_event_t*>(e));
        break;
      case XCB_SELECTION_NOTIFY: {
        const auto* saved = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
        if (saved->requestor == window_ && saved->selection == manager_) handedOver_ = true;
        break;
      }
      case XCB_DESTROY_NOTIFY:
        Forget(reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window);
        break;
      case 0: {  // an error: a reader's window that is gone
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(e);
        if (error->error_code == XCB_WINDOW) Forget(error->resource_id);
        break;
      }
      default:
        break;
    }
  }

  void OnRequest(const xcb_selection_request_event_t& e) {
    // Readers of the oldest protocol name no property: the target is used.
    const xcb_atom_t property = e.property == XCB_NONE ? e.target : e.property;
    // A property that a transfer or a wait for the PNG goes to is not
    // given to another request, whoever asks, and the request is not
    // answered: the answer would go to the reader of that transfer, which
    // could take a refusal for its own.
    const bool taken = transfers_.contains({e.requestor, property}) ||
                       std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& w) {
                         return w.request.requestor == e.requestor && w.property == property;
                       });
    if (taken) return;
    const bool stale = e.time != XCB_CURRENT_TIME && e.time < ownerTime_;
    if (e.selection != clipboard_ || !owner_ || !content_ || stale) return Notify(e, XCB_NONE);
    if (e.target == targets_) {
      const xcb_atom_t offered[] = {targets_, timestamp_, png_, jpeg_};
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, e.requestor, property, XCB_ATOM_ATOM, 32, 4, offered);
      return Notify(e, property);
    }
    if (e.target == timestamp_) {
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, e.requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &ownerTime_);
      return Notify(e, property);
    }
    if (e.target == jpeg_) return Send(e, property, content_);
    if (e.target == png_) {
      if (pngBytes_) return Send(e, property, pngBytes_);
      if (waiting_.size() >= kMaxWaiting) return Notify(e, XCB_NONE);
      waiting_.push_back({e, property});
      return StartEncode();
    }
    Notify(e, XCB_NONE);
  }

  void Send(const xcb_selection_request_event_t& e, xcb_atom_t property, const Bytes& data) {
    if (data->size() <= static_cast<qsizetype>(maxBytes_)) {
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, e.requestor, property, e.target, 8,
                          static_cast<uint32_t>(data->size()), data->constData());
      return Notify(e, property);
    }
    if (increment_ == 0) return Notify(e, XCB_NONE);
    if (transfers_.size() >= kMaxTransfers) {
      // The one announced longest ago whose reader has taken nothing; none
      // whose reader has begun to take it.
      if (announced_.empty()) return Notify(e, XCB_NONE);
      EndTransfer(transfers_.find(announced_.front()));
    }
    // Its deletions drive the transfer; its destruction ends it.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, e.requestor, XCB_CW_EVENT_MASK, &events);
    const uint32_t size = static_cast<uint32_t>(data->size());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, e.requestor, property, incr_, 32, 1, &size);
    const Destination to{e.requestor, property};
    Transfer& t = transfers_.try_emplace(to).first->second;
    t.type = e.target;
    t.data = data;
    t.last = Clock::now();
    t.place = announced_.insert(announced_.end(), to);
    Notify(e, property);
  }

  void OnProperty(const xcb_property_notify_event_t& e) {
    if (e.state != XCB_PROPERTY_DELETE) return;
    auto it = transfers_.find({e.window, e.atom});
    if (it == transfers_.end()) return;
    Transfer& t = it->second;
    if (t.ending) return EndTransfer(it);
    if (t.announced) {
      t.announced = false;
      begun_.splice(begun_.end(), announced_, t.place);
    }
    untaken_ -= t.untaken;
    t.untaken = 0;
    WritePart(it);
  }

  // The next part, or the empty one that ends the transfer once its reader
  // took it: as large as the budget of untaken parts leaves room for,
  // kMinPart at least.
  void WritePart(Transfers::iterator it) {
    Transfer& t = it->second;
    const size_t room = untaken_ < kPartBudget ? kPartBudget - untaken_ : 0;
    const size_t size = std::min<size_t>(increment_, std::max(room, kMinPart));
    const size_t part = std::min<size_t>(size, static_cast<size_t>(t.data->size()) - t.sent);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, it->first.first, it->first.second, t.type, 8,
                        static_cast<uint32_t>(part), t.data->constData() + t.sent);
    t.sent += part;
    t.untaken = part;
    untaken_ += part;
    t.last = Clock::now();
    t.ending = part == 0;
  }

  // Forgets the transfer; returns the one after it.
  Transfers::iterator Drop(Transfers::iterator it) {
    Transfer& t = it->second;
    (t.announced ? announced_ : begun_).erase(t.place);
    untaken_ -= t.untaken;
    return transfers_.erase(it);
  }

  void EndTransfer(Transfers::iterator it) {
    const xcb_window_t requestor = it->first.first;
    const auto next = Drop(it);
    if (next == transfers_.end() || next->first.first != requestor) {
      // The window's transfers are kept together: before this one there is
      // none of it either, unless the one just before is.
      const bool more = next != transfers_.begin() && std::prev(next)->first.first == requestor;
      if (!more) {
        const uint32_t none = 0;
        xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, &none);
      }
    }
  }

  // A window that is gone: its transfers end (its event mask went with it).
  void Forget(xcb_window_t window) {
    for (auto it = transfers_.lower_bound({window, 0}); it != transfers_.end() && it->first.first == window;) {
      it = Drop(it);
    }
  }

  // While the parts' budget is spent, the transfers whose part has lain
  // untaken for kStall end.
  void EndStalled() {
    if (untaken_ < kPartBudget) return;
    const auto now = Clock::now();
    for (auto place = begun_.begin(); place != begun_.end();) {
      const auto it = transfers_.find(*place++);
      if (it->second.untaken > 0 && now - it->second.last >= kStall) EndTransfer(it);
    }
  }

  // Transfers whose reader has done nothing for kTransferIdle end: the
  // announced ones in the order they were announced.
  void ExpireTransfers() {
    const auto now = Clock::now();
    while (!announced_.empty()) {
      const auto it = transfers_.find(announced_.front());
      if (now - it->second.last <= kTransferIdle) break;
      EndTransfer(it);
    }
    for (auto place = begun_.begin(); place != begun_.end();) {
      const auto it = transfers_.find(*place++);
      if (now - it->second.last > kTransferIdle) EndTransfer(it);
    }
  }

  void Notify(const xcb_selection_request_event_t& e, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = e.time;
    n.requestor = e.requestor;
    n.selection = e.selection;
    n.target = e.target;
    n.property = property;
    xcb_send_event(conn_, 0, e.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  }

  // Shared with Offer.
  std::mutex mu_;
  std::condition_variable owned_;
  bool broken_ = false;
  uint64_t offered_ = 0, acknowledged_ = 0;
  bool hasNext_ = false;
  QByteArray next_;
  bool stopAsked_ = false;
  Clock::time_point stopAt_;
  // The thread has ended its work (Stop waits for it with a bound).
  std::condition_variable ended_;
  bool finished_ = false;
  // The X connections' descriptors while they are open, for Stop to cut.
  int connFd_ = -1, stampFd_ = -1;
  std::atomic<int> encodes_{0};
  std::atomic<int> transferCount_{0};
  const int wake_;

  // The thread's own.
  std::thread thread_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
  // Only for timestamps.
  xcb_connection_t* stampConn_ = nullptr;
  xcb_window_t stampWindow_ = 0;
  xcb_atom_t clipboard_ = 0, targets_ = 0, timestamp_ = 0, incr_ = 0, png_ = 0, jpeg_ = 0, stamp_ = 0;
  xcb_atom_t manager_ = 0, saveTargets_ = 0;
  uint32_t maxBytes_ = 0, increment_ = 0;
  bool handedOver_ = false;
  Bytes content_, pngBytes_;
  bool owner_ = false;
  xcb_timestamp_t ownerTime_ = 0;
  Worker encode_;
  std::vector<Worker> retired_;
  std::vector<Waiting> waiting_;
  Transfers transfers_;
  // The transfers whose reader has not taken the announcement, oldest
  // first, and those it has.
  Order announced_, begun_;
  // The bytes of the parts that lie untaken.
  size_t untaken_ = 0;
};

// The owner once Instance has made it, for Shutdown.
std::atomic<XcbPasteboard*> gl_started{nullptr};

}  // namespace

PasteboardOwner& PasteboardOwner::Instance() {
  static NoDestructor<XcbPasteboard> owner;
  gl_started = owner.get();
  return *owner;
}

void PasteboardOwner::Shutdown() {
  if (XcbPasteboard* owner = gl_started.load()) owner->Stop();
}

}  // namespace snapwell
