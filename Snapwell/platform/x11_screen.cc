#include "Snapwell/platform/x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#if SNAPWELL_HAVE_XSHM
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>

namespace snapwell {

namespace {

// Layers given to windows that are not ordinary application windows.
constexpr int32_t kLayerAbove = 3;
constexpr int32_t kLayerDock = 20;
constexpr int32_t kLayerPopup = 101;

// One connection for the life of the process, used on the main thread only.
Display* Connection() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

template <typename T>
struct XFreeDeleter {
  void operator()(T* p) const {
    if (p) XFree(p);
  }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter<T>>;

// Catches the X errors of the requests made during its life instead of letting
// the default handler end the process (a window may go away between the
// listing and the reading of its attributes).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d) : display_(d) {
    XSync(d, False);
    failed_ = false;
    previous_ = XSetErrorHandler([](Display*, XErrorEvent*) {
      failed_ = true;
      return 0;
    });
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  // True when a request failed so far.
  bool failed() {
    XSync(display_, False);
    return failed_;
  }

 private:
  static inline bool failed_ = false;
  Display* display_;
  XErrorHandler previous_;
};

struct ImageDeleter {
  void operator()(XImage* image) const {
    if (image) XDestroyImage(image);
  }
};

// The atoms of a property of type ATOM (or the one CARDINAL of _NET_WM_PID).
std::vector<unsigned long> LongProperty(Display* d, Window w, Atom property, Atom type) {
  Atom actualType;
  int format;
  unsigned long count, after;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 64, False, type, &actualType, &format, &count, &after,
                         &raw) != Success) {
    return {};
  }
  XPtr<unsigned char> data(raw);
  if (!raw || actualType != type || format != 32) return {};
  const unsigned long* values = reinterpret_cast<const unsigned long*>(raw);
  return std::vector<unsigned long>(values, values + count);
}

bool HasProperty(Display* d, Window w, Atom property) {
  Atom actualType = None;
  int format;
  unsigned long count, after;
  unsigned char* raw = nullptr;
  XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &actualType, &format, &count,
                     &after, &raw);
  XPtr<unsigned char> data(raw);
  return actualType != None;
}

// The client window of a top-level window: the window itself or the first
// descendant that carries WM_STATE (under a window manager the top level is
// its frame).
Window ClientWindow(Display* d, Window w, Atom wmState, int depth = 0) {
  if (HasProperty(d, w, wmState)) return w;
  if (depth > 3) return None;
  Window root, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return None;
  XPtr<Window> owned(children);
  for (unsigned int i = 0; i < n; ++i) {
    Window found = ClientWindow(d, children[i], wmState, depth + 1);
    if (found != None) return found;
  }
  return None;
}

bool Contains(const std::vector<unsigned long>& atoms, Atom a) {
  return std::find(atoms.begin(), atoms.end(), a) != atoms.end();
}

// Copies the pixels of an XImage into an RGB32 image.
QImage ToQImage(XImage* x) {
  QImage image(x->width, x->height, QImage::Format_RGB32);
  if (image.isNull()) return image;
  const bool direct = x->bits_per_pixel == 32 && x->red_mask == 0xff0000 &&
                      x->green_mask == 0xff00 && x->blue_mask == 0xff && x->byte_order == LSBFirst;
  for (int y = 0; y < x->height; ++y) {
    QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    if (direct) {
      const uint32_t* in = reinterpret_cast<const uint32_t*>(x->data + static_cast<size_t>(y) * x->bytes_per_line);
      for (int i = 0; i < x->width; ++i) out[i] = in[i] | 0xff000000u;
      continue;
    }
    for (int i = 0; i < x->width; ++i) {
      unsigned long p = XGetPixel(x, i, y);
      auto channel = [p](unsigned long mask) -> int {
        if (!mask) return 0;
        int shift = __builtin_ctzl(mask);
        unsigned long max = mask >> shift;
        return static_cast<int>(((p & mask) >> shift) * 255 / max);
      };
      out[i] = qRgb(channel(x->red_mask), channel(x->green_mask), channel(x->blue_mask));
    }
  }
  return image;
}

#if SNAPWELL_HAVE_XSHM
// Reads the root window through a shared-memory segment, which spares the
// copy of every pixel through the X connection. The segment is kept for the
// next grab of the same size. Returns a null image when shared memory is not
// available (a remote display); the caller then reads through the connection.
class SharedGrabber {
 public:
  QImage Grab(Display* d, const QRect& rect) {
    if (broken_ || !XShmQueryExtension(d)) return QImage();
    if (!image_ || image_->width != rect.width() || image_->height != rect.height()) {
      Release(d);
      if (!Create(d, rect.width(), rect.height())) {
        broken_ = true;
        return QImage();
      }
    }
    ErrorTrap trap(d);
    if (!XShmGetImage(d, DefaultRootWindow(d), image_, rect.x(), rect.y(), AllPlanes) || trap.failed()) {
      Release(d);
      broken_ = true;
      return QImage();
    }
    return ToQImage(image_);
  }

 private:
  bool Create(Display* d, int width, int height) {
    Screen* screen = DefaultScreenOfDisplay(d);
    image_ = XShmCreateImage(d, DefaultVisualOfScreen(screen), DefaultDepthOfScreen(screen), ZPixmap,
                             nullptr, &info_, width, height);
    if (!image_) return false;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
    if (info_.shmid < 0) return false;
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    shmctl(info_.shmid, IPC_RMID, nullptr);  // removed once both sides detach
    if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
      info_.shmaddr = image_->data = nullptr;
      return false;
    }
    info_.readOnly = False;
    ErrorTrap trap(d);
    attached_ = XShmAttach(d, &info_) != 0 && !trap.failed();
    return attached_;
  }

  void Release(Display* d) {
    if (attached_) XShmDetach(d, &info_);
    attached_ = false;
    if (info_.shmaddr) shmdt(info_.shmaddr);
    info_.shmaddr = nullptr;
    if (image_) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
    image_ = nullptr;
  }

  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
  bool broken_ = false;
};
#endif

}  // namespace

QImage GrabRootRect(const QRect& rect) {
  Display* d = Connection();
  if (!d || rect.isEmpty()) return QImage();
  if (!QRect(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))).contains(rect)) {
    return QImage();
  }
#if SNAPWELL_HAVE_XSHM
  static SharedGrabber shared;
  QImage image = shared.Grab(d, rect);
  if (!image.isNull()) return image;
#endif
  ErrorTrap trap(d);
  std::unique_ptr<XImage, ImageDeleter> x(XGetImage(d, DefaultRootWindow(d), rect.x(), rect.y(),
                                                    rect.width(), rect.height(), AllPlanes, ZPixmap));
  if (!x) return QImage();
  return ToQImage(x.get());
}

std::vector<X11Window> OnScreenWindows(int64_t ownPid) { return OnScreenWindows(Connection(), ownPid); }

std::vector<X11Window> OnScreenWindows(Display* d, int64_t ownPid) {
  std::vector<X11Window> list;
  if (!d) return list;
  ErrorTrap trap(d);
  Atom wmState = XInternAtom(d, "WM_STATE", False);
  Atom wmPid = XInternAtom(d, "_NET_WM_PID", False);
  Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom typeDesktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  Atom typeDock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  Atom stateAbove = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  Atom popupTypes[] = {
      XInternAtom(d, "_NET_WM_WINDOW_TYPE_MENU", False),
      XInternAtom(d, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False),
      XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False),
      XInternAtom(d, "_NET_WM_WINDOW_TYPE_TOOLTIP", False),
      XInternAtom(d, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False),
  };

  Window root, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return list;
  XPtr<Window> owned(children);
  // XQueryTree lists bottom to top; the list goes front to back.
  for (unsigned int i = n; i-- > 0;) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a)) continue;
    if (a.map_state != IsViewable || a.c_class == InputOnly) continue;
    Window client = ClientWindow(d, children[i], wmState);
    if (client == None) client = children[i];
    std::vector<unsigned long> pid = LongProperty(d, client, wmPid, XA_CARDINAL);
    if (!pid.empty() && static_cast<int64_t>(pid[0]) == ownPid) continue;
    std::vector<unsigned long> types = LongProperty(d, client, type, XA_ATOM);
    if (Contains(types, typeDesktop)) continue;

    int32_t layer = 0;
    if (a.override_redirect) layer = kLayerPopup;
    for (Atom t : popupTypes) {
      if (Contains(types, t)) layer = kLayerPopup;
    }
    if (Contains(types, typeDock)) layer = kLayerDock;
    if (layer == 0 && Contains(LongProperty(d, client, state, XA_ATOM), stateAbove)) layer = kLayerAbove;
    list.push_back(X11Window{QRect(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width), layer});
  }
  return list;
}

}  // namespace snapwell
