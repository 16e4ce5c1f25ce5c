/*
 * Replaces the RandR monitors of a test X server by writing raw protocol requests with Xlib's
 * internal request macros, on a connection of its own. SetMonitors holds the display lock while it
 * negotiates version 1.5, asks FirstOutput for the screen's first output and queues one
 * set-monitor request per entry. After unlocking it syncs with a temporary error handler that
 * records any rejection in a flag shared at file level, which is cleared just before that sync.
 */
#include "Snapwell/tests/x_monitors.h"

#include <cstring>
#include <memory>

// Last: Xlib's internal header defines macros such as min and max.
#include <X11/Xlibint.h>
#include <X11/extensions/randr.h>
#include <X11/extensions/randrproto.h>

namespace snapwell::test {

namespace {

bool gl_failed = false;

// Records the error in gl_failed instead of leaving it to Xlib's default handler, which would
// print it and exit.
int NoteError(Display*, XErrorEvent*) {
  gl_failed = true;
  return 0;
}

struct DisplayCloser {
  void operator()(Display* dpy) const {
    if (dpy) XCloseDisplay(dpy);
  }
};

// The first output of the screen, or None. The display is locked.
CARD32 FirstOutput(Display* dpy, int opcode) {
  // The request is built straight into the connection's output buffer, which is why the caller
  // must hold the display lock.
  xRRGetScreenResourcesCurrentReq* req;
  GetReq(RRGetScreenResourcesCurrent, req);
  req->reqType = static_cast<CARD8>(opcode);
  req->randrReqType = X_RRGetScreenResourcesCurrent;
  req->window = static_cast<CARD32>(DefaultRootWindow(dpy));
  xRRGetScreenResourcesCurrentReply reply;
  // With no extra words asked for, only the fixed 32-byte reply is read; the variable part of
  // reply.length 4-byte words (e.g. 10 words, 40 bytes) must then be read with _XRead so that the
  // connection stays in step.
  if (!_XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse)) return None;
  const long bytes = static_cast<long>(reply.length) << 2;
  std::unique_ptr<char[]> rest(new char[bytes > 0 ? bytes : 1]);
  if (bytes > 0) _XRead(dpy, rest.get(), bytes);
  // The variable part starts with nCrtcs CRTC ids of 4 bytes each and then the outputs, so with 2
  // CRTCs the first output sits at byte 8.
  if (reply.nOutputs == 0) return None;
  CARD32 output = 0;
  memcpy(&output, rest.get() + 4 * reply.nCrtcs, sizeof output);
  return output;
}

}  // namespace

bool SetMonitors(const std::string& display, const std::vector<XMonitor>& monitors) {
  std::unique_ptr<Display, DisplayCloser> owned(XOpenDisplay(display.c_str()));
  Display* dpy = owned.get();
  if (!dpy) return false;
  int opcode = 0, event = 0, error = 0;
  // opcode is the extension's major opcode, which every RandR request carries in reqType.
  if (!XQueryExtension(dpy, "RANDR", &opcode, &event, &error)) return false;
  // Names are interned before LockDisplay, as XInternAtom takes the lock itself and waits for a
  // reply; they read "TEST-0", "TEST-1" and so on.
  std::vector<Atom> names;
  for (size_t i = 0; i < monitors.size(); ++i) {
    names.push_back(XInternAtom(dpy, ("TEST-" + std::to_string(i)).c_str(), False));
  }
  // The lock spans every request and reply below, so no other request on this connection comes
  // between them.
  LockDisplay(dpy);
  // Monitors are a request of version 1.5: say that this client speaks it.
  xRRQueryVersionReq* version;
  GetReq(RRQueryVersion, version);
  version->reqType = static_cast<CARD8>(opcode);
  version->randrReqType = X_RRQueryVersion;
  version->majorVersion = 1;
  version->minorVersion = 5;
  xRRQueryVersionReply versionReply;
  // The server must answer with at least 1.5; otherwise no monitor is sent and false is returned.
  bool ok = _XReply(dpy, reinterpret_cast<xReply*>(&versionReply), 0, xTrue) &&
            (versionReply.majorVersion > 1 || versionReply.minorVersion >= 5);
  // The first monitor takes the output, so the output's own monitor goes.
  const CARD32 output = ok ? FirstOutput(dpy, opcode) : None;
  for (size_t i = 0; ok && i < monitors.size(); ++i) {
    const bool withOutput = i == 0 && output != None;
    xRRSetMonitorReq* req;
    // GetReqExtra adds 4 bytes after the fixed request for the single output id, copied in below.
    GetReqExtra(RRSetMonitor, (withOutput ? 4 : 0), req);
    req->reqType = static_cast<CARD8>(opcode);
    req->randrReqType = X_RRSetMonitor;
    req->window = static_cast<CARD32>(DefaultRootWindow(dpy));
    req->monitor.name = static_cast<CARD32>(names[i]);
    req->monitor.primary = i == 0;
    req->monitor.automatic = False;
    req->monitor.noutput = withOutput ? 1 : 0;
    req->monitor.x = static_cast<INT16>(monitors[i].x);
    req->monitor.y = static_cast<INT16>(monitors[i].y);
    req->monitor.width = static_cast<CARD16>(monitors[i].width);
    req->monitor.height = static_cast<CARD16>(monitors[i].height);
    // The physical size is a quarter of the pixel size, e.g. 1920 pixels give 480 mm.
    req->monitor.widthInMillimeters = static_cast<CARD32>(monitors[i].width / 4);
    req->monitor.heightInMillimeters = static_cast<CARD32>(monitors[i].height / 4);
    if (withOutput) memcpy(reinterpret_cast<char*>(req) + sz_xRRSetMonitorReq, &output, sizeof output);
  }
  UnlockDisplay(dpy);
  SyncHandle();
  gl_failed = false;
  // Set-monitor requests have no reply, so their errors only show up during this round trip; the
  // handler is swapped in just for it.
  XErrorHandler previous = XSetErrorHandler(NoteError);
  XSync(dpy, False);
  XSetErrorHandler(previous);
  return ok && !gl_failed;
}

}  // namespace snapwell::test
