// The general pasteboard's image, served from a thread of its own.
//
// The capture's main thread never answers a pasting program: this thread
// owns the CLIPBOARD selection on an X connection of its own and answers every
// request itself, so a reader that asks at any moment never holds up a
// capture command. The image is offered only in encoded forms: "image/jpeg"
// (the capture's own bytes) and "image/png" (decoded from them and encoded
// on a worker when first asked for, so that nothing is encoded unless
// somebody pastes). A newer image supersedes an encode still running, and
// the requests waiting for it are refused. Transfers larger than one X
// request go in increments (INCR); what a reader may keep waiting is bounded:
// a request into the window and property of a transfer under way is not
// answered and leaves that transfer as it is, a transfer ends with its
// reader's window or when its reader stops taking its parts, and a reader
// that takes its parts promptly is served whatever others ask: requests
// only announced never end a transfer whose reader has begun to take it,
// and each reader gets its next part once it took the one before, smaller
// while others' untaken parts fill a fixed budget (stalled ones then end). At
// exit the image is handed over to the clipboard manager, when one runs, so
// that it outlives the process.
#ifndef SNAPWELL_PLATFORM_PASTEBOARD_OWNER_H_
#define SNAPWELL_PLATFORM_PASTEBOARD_OWNER_H_

#include <QByteArray>

namespace snapwell {

class PasteboardOwner {
 public:
  // The process's owner, started on first use on the display named by DISPLAY.
  static PasteboardOwner& Instance();

  // Makes jpeg the pasteboard's image; empty clears the pasteboard. Returns
  // once the selection is owned (or after a short bound when the X server
  // does not answer), so that a reader told of the capture finds the image.
  virtual void Offer(QByteArray jpeg) = 0;

  // How many PNG encodes were started so far (for tests).
  virtual int encodesStarted() const = 0;
  // How many transfers in increments are under way, in any state (for
  // tests).
  virtual int transfers() const = 0;

  // At exit, on the main thread, before the application is torn down: asks
  // the clipboard manager, when one runs, to save the image and serves it
  // until it has (5 s at most), refuses the readers still waiting, stops
  // and joins the encodes and the owner's thread. When the X server does not
  // answer (another client holds a grab), the owner's X connections are cut
  // a second later, so that the whole takes about 6 s at most. Offer does
  // nothing afterwards. Nothing to do when the owner was never started.
  static void Shutdown();

 protected:
  ~PasteboardOwner() = default;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_PASTEBOARD_OWNER_H_
