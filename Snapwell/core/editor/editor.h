// The capture editor's input and states: what each press, drag, release,
// pointer move and key does to the area, the shapes and the text box.
//
// Platform-neutral: the editor window hands its events to an Editor and
// carries out what the Editor asks of it through EditorHost (finishing,
// the bars, the text box, redraws, cursors). All points are window points,
// origin at the bottom-left of the capture screen, y up.
#ifndef SNAPWELL_CORE_EDITOR_EDITOR_H_
#define SNAPWELL_CORE_EDITOR_EDITOR_H_

#include <string>
#include <string_view>
#include <vector>

#include "Snapwell/core/editor/area.h"
#include "Snapwell/core/editor/shapes.h"
#include "Snapwell/core/editor/text_box.h"
#include "Snapwell/core/geometry.h"

namespace snapwell {

// Editor states.
enum : int {
  CAPTURE_STATE_NONE = 0,       // no session
  CAPTURE_STATE_SELECTING = 1,  // choosing the area: hovering snaps, a drag draws a rectangle
  CAPTURE_STATE_SELECTED = 2,   // area fixed, no tool chosen
  CAPTURE_STATE_MOVING = 3,     // the area follows the pointer
  CAPTURE_STATE_RESIZING = 4,   // one handle follows the pointer
  CAPTURE_STATE_TEXT = 5,       // the tools, until another is chosen
  CAPTURE_STATE_GLITTER = 6,
  CAPTURE_STATE_BRUSH = 7,
  CAPTURE_STATE_MOSAIC = 8,
  CAPTURE_STATE_ARROW = 9,
  CAPTURE_STATE_ELLIPSE = 10,
  CAPTURE_STATE_RECT = 11,
};

// Keys the editor handles, by the codes the editor's keyboard table uses.
enum : int {
  KEY_CODE_RETURN = 36,
  KEY_CODE_KEYPAD_ENTER = 76,
  KEY_CODE_W = 13,
  KEY_CODE_ESCAPE = 53,
  KEY_CODE_Z = 6,
  KEY_CODE_LEFT_SHIFT = 56,
  KEY_CODE_RIGHT_SHIFT = 60,
};

// What the editor window does for the Editor.
class EditorHost {
 public:
  virtual ~EditorHost() = default;

  // Session operations and the save panel.
  virtual bool savePanelOpen() const = 0;
  virtual void onOK() = 0;
  virtual void onCancel() = 0;
  virtual void onUndo() = 0;
  virtual void setUndoState() = 0;

  // The pointer's current position (window points).
  virtual Point pointerInWindow() const = 0;

  // The bars: whether p lies on a shown bar; the area has just been fixed by a
  // release (build the bars once, place the toolbar by the area, hide the
  // colour bar); the area moved or changed size (the toolbar follows it);
  // back to choosing (tool buttons cleared, both bars hidden).
  virtual bool isIntoolbar(Point p) const = 0;
  virtual void areaFixed() = 0;
  virtual void toolbarFollowArea() = 0;
  virtual void hideBars() = 0;

  // The text box.
  virtual bool textBoxShown() const = 0;
  virtual void openTextBox(Rect frame, Size maxSize, const Pen& pen) = 0;
  virtual std::string textBoxText() const = 0;
  virtual Rect textBoxFrame() const = 0;
  virtual void hideTextBox() = 0;

  // Rebuild the current image from the screenshot and the finished shapes.
  virtual void generateCurrentImage() = 0;
  virtual void redraw() = 0;
  // Choose the cursor for the pointer at p; the platform's arrow.
  virtual void cursorUpdate(Point p) = 0;
  virtual void arrowCursor() = 0;
  virtual void log(std::string_view text) = 0;
};

class Editor {
 public:
  explicit Editor(EditorHost& host) : host_(host) {}

  // A session's screen: its size in points and what snapping reads (the
  // window list front to back in window-list points, the screen's frame in
  // global points and the height difference to the primary screen).
  void setScreen(Rect rectScreen, float screenHeightDiff, std::vector<WindowInfo> windowList);
  // No session: state NONE, no shapes, no area.
  void reset();
  // The grab sets the choosing state and clears the area.
  void beginSelecting();
  // The automatic modes fix the area at once.
  void fixArea(Rect area);
  // Snaps the area to the window under the pointer (or the whole screen) and
  // shows the magnifier there.
  void captureAppScreen();

  // Input, as the window receives it.
  void mouseDown(Point p, int clickCount);
  void mouseDragged(Point p);
  void mouseUp(Point p);
  void mouseMoved(Point p);
  void rightMouseUp(Point p);
  // False when the key is left to the platform's default handling.
  bool keyDown(int keyCode, bool command);
  void keyUp(int keyCode);

  // A tool button: the new state (5 to 11).
  void setCaptureState(int state) { state_ = state; }
  // Commits the open text box as a text shape (an empty box is dropped).
  void appendText();
  // Removes the newest shape; false when there was none.
  bool unDo() { return shapes_.unDo(); }
  // The current image now holds the finished shapes.
  void currentImageRebuilt() { isDrawCurrent_ = true; }

  // What the canvas paints and the session reports.
  int captureState() const { return state_; }
  Rect captureWindowRect() const { return captureWindowRect_; }
  Rect drawingRect() const { return drawingRect_; }
  bool drawDragPoints() const { return drawDragPoints_; }
  bool magnifierOn() const { return magnifierOn_; }
  Point magnifierPoint() const { return magnifierPoint_; }
  bool isDrawCurrent() const { return isDrawCurrent_; }
  Point currentLocation() const { return currentLocation_; }
  const ShapeList& shapes() const { return shapes_; }
  Pen& pen() { return shapes_.currShape().pen; }
  const Pen& pen() const { return shapes_.currShape().pen; }
  double screenWidth() const { return rectScreen_.width; }
  double screenHeight() const { return rectScreen_.height; }
  // The hit test against the area as the canvas shows it.
  int isInDragPoints(Point p) const { return HitTest(drawingRect_, p); }

 private:
  void setDrawImageRect(Rect r);
  void setImagePaint(Point p, bool on);
  void areaFixedOnRelease();
  void openTextBox(Point p);
  void rebuildCurrentImage();
  Rect currentRect() const { return SpannedRect(startLocation_, currentLocation_); }

  EditorHost& host_;
  int state_ = CAPTURE_STATE_NONE;
  Rect rectScreen_;
  float screenHeightDiff_ = 0;
  std::vector<WindowInfo> windowList_;

  Point startLocation_;
  Point currentLocation_;
  bool dragEffective_ = false;
  int dragDirection_ = DRAG_INDEX_NONE;
  Rect captureWindowRect_;
  ResizeCorners corners_;

  Rect drawingRect_;
  bool drawDragPoints_ = false;
  bool magnifierOn_ = false;
  Point magnifierPoint_;
  bool isDrawCurrent_ = false;
  ShapeList shapes_;
};

}  // namespace snapwell

#endif  // SNAPWELL_CORE_EDITOR_EDITOR_H_
