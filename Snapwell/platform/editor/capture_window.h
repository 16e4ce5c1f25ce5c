// The full-screen editor window, one for the life of the process, and the
// capture session it runs.
#ifndef SNAPWELL_PLATFORM_EDITOR_CAPTURE_WINDOW_H_
#define SNAPWELL_PLATFORM_EDITOR_CAPTURE_WINDOW_H_

#include <vector>

#include <QTimer>
#include <QWidget>

#include "Snapwell/core/capture_param.h"
#include "Snapwell/core/geometry.h"
#include "Snapwell/platform/editor/capture_view.h"
#include "Snapwell/platform/screens.h"

namespace snapwell {

class CaptureWindow : public QWidget {
  Q_OBJECT

 public:
  // The editor window, created on first use (main thread).
  static CaptureWindow* shareInstance();

  // Frees the last session's images and finds the capture screen.
  void reset();
  // Starts a session: grabs the capture screen, then captures at once in the
  // automatic modes.
  void doCapture();
  // Finishes the session with the area's image.
  void onOK();
  // Cancels a running interactive session.
  void onCancel();
  // Fills the result record and publishes it (server mode) or writes the
  // result file and ends the process (local mode).
  void NoticeCaptureResult(int type);

  CaptureView* view() { return myView; }
  InterfaceTexts& texts() { return texts_; }

 private:
  CaptureWindow();

  // The grab at the start of a session: the window list and the screenshot.
  void captureScreen();
  // The images only the editor shows: the pixel buffer, the dark image (also
  // the window's background) and the mosaic. An automatic capture never shows
  // the editor and skips them.
  void prepareEditorImages();
  // The area's pixels of the current image.
  QImage AreaImage() const;

  CaptureView* myView = nullptr;
  ScreenLayout layout_;
  Rect rectScreen;
  float screenHeightDiff = 0;
  std::vector<WindowInfo> windowList;
  Rect captureWindowRect;
  QTimer* m_timer = nullptr;
  bool savePanelOpen_ = false;
  InterfaceTexts texts_ = InterfaceTexts::Initial();
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_CAPTURE_WINDOW_H_
