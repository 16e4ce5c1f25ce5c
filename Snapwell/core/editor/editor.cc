/*
 * Runs the capture editor's state machine: each input handler switches on state_ and moves between
 * choosing (1), fixed (2), moving (3), resizing (4) and the tool states (5 to 11). startLocation_
 * and currentLocation_ span the rectangle read by currentRect. captureWindowRect_ holds the area,
 * while drawingRect_ is what the canvas shows and what isInDragPoints tests against. A tool press
 * sets dragEffective_, which later drags need. Drags fill the current shape in shapes_, and
 * mouseUp commits it and has the host rebuild the image.
 */
#include "Snapwell/core/editor/editor.h"

#include <cstdio>

namespace snapwell {

namespace {

// Only called for states 6, 7 and 8; any other state would also fall through to the mosaic type.
int FreehandType(int state) {
  if (state == CAPTURE_STATE_GLITTER) return SHAPE_TYPE_GLITTER;
  if (state == CAPTURE_STATE_BRUSH) return SHAPE_TYPE_BRUSH;
  return SHAPE_TYPE_MOSAIC;
}

}  // namespace

void Editor::setScreen(Rect rectScreen, float screenHeightDiff, std::vector<WindowInfo> windowList) {
  rectScreen_ = rectScreen;
  screenHeightDiff_ = screenHeightDiff;
  windowList_ = std::move(windowList);
}

void Editor::reset() {
  state_ = CAPTURE_STATE_NONE;
  isDrawCurrent_ = false;
  shapes_.reset();
}

// An empty rect has width 0, so setDrawImageRect also turns the handles off.
void Editor::beginSelecting() {
  state_ = CAPTURE_STATE_SELECTING;
  setDrawImageRect(Rect{});
}

void Editor::fixArea(Rect area) {
  captureWindowRect_ = area;
  drawDragPoints_ = true;
  setImagePaint(Point{}, false);
  setDrawImageRect(area);
  state_ = CAPTURE_STATE_SELECTED;
}

void Editor::captureAppScreen() {
  const Point p = host_.pointerInWindow();
  setImagePaint(p, true);
  // SnapArea returns the window under p in window points, or else the whole screen. For example, a
  // window at (100, 50, 200, 120) from the top of a 768-high screen becomes y 768 − 50 − 120 =
  // 598.
  captureWindowRect_ = SnapArea(windowList_, p, rectScreen_, screenHeightDiff_);
  setDrawImageRect(captureWindowRect_);
}

void Editor::setDrawImageRect(Rect r) {
  // Only a zero width turns the handles off; other rects leave drawDragPoints_ alone, so callers
  // that want handles set it afterwards.
  if (r.width == 0) drawDragPoints_ = false;
  drawingRect_ = r;
}

void Editor::setImagePaint(Point p, bool on) {
  magnifierPoint_ = p;
  magnifierOn_ = on;
}

void Editor::rebuildCurrentImage() {
  host_.generateCurrentImage();
  isDrawCurrent_ = true;
}

void Editor::mouseDown(Point p, int clickCount) {
  // While the save panel is open, every press, drag, release, right-click and key is swallowed.
  if (host_.savePanelOpen()) return;
  // A double click does nothing while choosing. Inside the area and off the toolbar, it commits
  // any open text and then finishes the session; anywhere else it is ignored.
  if (clickCount == 2) {
    if (state_ == CAPTURE_STATE_SELECTING) return;
    if (isInDragPoints(p) == DRAG_INDEX_INSIDE && !host_.isIntoolbar(p)) {
      appendText();
      host_.onOK();
    }
    return;
  }
  dragEffective_ = true;
  // For RESIZING and every tool state, a press outside the area, on a handle or on the toolbar
  // clears dragEffective_. Later drags then add nothing to the shape.
  if (state_ >= CAPTURE_STATE_RESIZING && (isInDragPoints(p) != DRAG_INDEX_INSIDE || host_.isIntoolbar(p))) {
    dragEffective_ = false;
    return;
  }
  if (state_ == CAPTURE_STATE_SELECTING) {
    startLocation_ = p;
    setImagePaint(p, true);
    char text[96];
    // %g drops trailing zeros, so (300, 250) logs as "start position: {300, 250}".
    std::snprintf(text, sizeof text, "start position: {%g, %g}", p.x, p.y);
    host_.log(text);
    host_.cursorUpdate(p);
    return;
  }
  if (state_ == CAPTURE_STATE_SELECTED) {
    startLocation_ = p;
    // dragDirection_ is kept for DragHandle while resizing. A press outside (-1) leaves the state
    // at 2, so the following drags fall through to the default cases and do nothing.
    dragDirection_ = isInDragPoints(p);
    if (dragDirection_ == DRAG_INDEX_INSIDE) {
      state_ = CAPTURE_STATE_MOVING;
    } else if (dragDirection_ != DRAG_INDEX_NONE) {
      state_ = CAPTURE_STATE_RESIZING;
      // The corners are snapshotted from the area at the press; each drag then moves one of them.
      corners_ = CornersOf(captureWindowRect_);
      setImagePaint(p, true);
      host_.redraw();
    }
    host_.cursorUpdate(p);
    return;
  }
  startLocation_ = p;
  dragDirection_ = isInDragPoints(p);
  switch (state_) {
    case CAPTURE_STATE_ARROW:
    case CAPTURE_STATE_ELLIPSE:
    case CAPTURE_STATE_RECT:
      currentLocation_ = p;
      // Clears the rect left by an earlier shape, so a release without any drag has no old
      // rectangle to commit.
      shapes_.currShape().rect = Rect{};
      break;
    case CAPTURE_STATE_GLITTER:
    case CAPTURE_STATE_BRUSH:
    case CAPTURE_STATE_MOSAIC:
      currentLocation_ = p;
      // The press point becomes the stroke's first point; the drags append the rest.
      shapes_.addBrushPoint(p);
      break;
    case CAPTURE_STATE_TEXT:
      host_.log("CAPTURE_STATE_TEXT");
      // The first press opens the box. The next press commits it instead of opening another, so a
      // new box needs one more press.
      if (!host_.textBoxShown()) {
        openTextBox(p);
      } else {
        appendText();
      }
      break;
    default:
      break;
  }
  host_.cursorUpdate(p);
}

void Editor::openTextBox(Point p) {
  startLocation_ = p;
  // The tests show how these are derived: a press at (150, 200) gives the frame (150, 180, 60,
  // 30). With the area at (100, 100, 200, 150) the maximum size is (150, 110), that is 300 − 150
  // wide and 210 − 100 high.
  const Rect frame = TextBoxFrame(p);
  host_.openTextBox(frame, TextBoxMaxSize(frame, drawingRect_), pen());
}

void Editor::appendText() {
  if (!host_.textBoxShown()) return;
  const std::string text = host_.textBoxText();
  // Empty text hides the box without adding a shape or setting the undo state.
  if (text.empty()) {
    host_.hideTextBox();
    host_.redraw();
    return;
  }
  // pen() refers into the current shape that is about to be replaced, so it is copied first.
  const Pen kept = pen();
  shapes_.currShape() = TextShape(host_.textBoxFrame(), ShapeText{text, kept.textSize, kept.color}, kept);
  shapes_.addNewShape();
  host_.setUndoState();
  host_.hideTextBox();
  rebuildCurrentImage();
  host_.redraw();
}

void Editor::mouseDragged(Point p) {
  if (host_.savePanelOpen()) return;
  DrawShape& shape = shapes_.currShape();
  switch (state_) {
    // drawDragPoints_ is set after setDrawImageRect, so the handles show even while the span is
    // still zero wide.
    case CAPTURE_STATE_SELECTING:
      currentLocation_ = p;
      setImagePaint(p, true);
      setDrawImageRect(currentRect());
      drawDragPoints_ = true;
      host_.redraw();
      return;
    case CAPTURE_STATE_MOVING:
      currentLocation_ = p;
      // MovedArea shifts the area by the pointer's movement and keeps it on the screen. Because
      // startLocation_ is reset after each step, each drag applies only the movement since the
      // previous drag.
      captureWindowRect_ =
          MovedArea(captureWindowRect_, startLocation_, p, rectScreen_.width, rectScreen_.height);
      setImagePaint(magnifierPoint_, false);
      setDrawImageRect(captureWindowRect_);
      drawDragPoints_ = true;
      host_.redraw();
      host_.toolbarFollowArea();
      startLocation_ = p;
      return;
    case CAPTURE_STATE_RESIZING:
      currentLocation_ = p;
      corners_ = DragHandle(corners_, dragDirection_, p);
      captureWindowRect_ = AreaFromCorners(corners_);
      setImagePaint(p, true);
      setDrawImageRect(captureWindowRect_);
      drawDragPoints_ = true;
      host_.redraw();
      host_.toolbarFollowArea();
      startLocation_ = p;
      return;
    default:
      break;
  }
  // Tool drags count only after a press that kept dragEffective_ set.
  if (!dragEffective_) return;
  switch (state_) {
    case CAPTURE_STATE_ELLIPSE:
    case CAPTURE_STATE_RECT:
      currentLocation_ = p;
      shape.type = state_ == CAPTURE_STATE_ELLIPSE ? SHAPE_TYPE_ELLIPSE : SHAPE_TYPE_RECT;
      shape.rect = currentRect();
      break;
    case CAPTURE_STATE_ARROW:
      currentLocation_ = p;
      shape.type = SHAPE_TYPE_ARROW;
      shape.startPoint = startLocation_;
      shape.endPoint = p;
      shape.rect = currentRect();
      break;
    case CAPTURE_STATE_GLITTER:
    case CAPTURE_STATE_BRUSH:
    case CAPTURE_STATE_MOSAIC:
      currentLocation_ = p;
      shape.type = FreehandType(state_);
      shapes_.addBrushPoint(p);
      break;
    // States 0, 2 and text ignore drags without a redraw.
    default:
      return;
  }
  // The magnifier is turned off but keeps its point, which mouseMoved keeps up to date.
  setImagePaint(magnifierPoint_, false);
  host_.redraw();
}

void Editor::areaFixedOnRelease() {
  drawDragPoints_ = true;
  setDrawImageRect(captureWindowRect_);
  setImagePaint(currentLocation_, false);
  host_.redraw();
  host_.areaFixed();
}

void Editor::mouseUp(Point p) {
  if (host_.savePanelOpen()) return;
  if (state_ == CAPTURE_STATE_SELECTING) {
    state_ = CAPTURE_STATE_SELECTED;
    currentLocation_ = p;
    const Rect r = currentRect();
    // A span under 0.1 in either direction keeps the area already snapped while hovering; for
    // example, a drag 0.05 wide keeps the window's rect.
    if (r.width >= 0.1 && r.height >= 0.1) captureWindowRect_ = r;
    areaFixedOnRelease();
    return;
  }
  if (state_ == CAPTURE_STATE_MOVING || state_ == CAPTURE_STATE_RESIZING) {
    state_ = CAPTURE_STATE_SELECTED;
    areaFixedOnRelease();
    return;
  }
  // Reached in every state except 1, 3 and 4. The current shape is committed or rejected, and the
  // image is rebuilt either way.
  if (!shapes_.addNewShape()) host_.log("the points are not enough");
  host_.setUndoState();
  rebuildCurrentImage();
  host_.cursorUpdate(p);
  host_.redraw();
}

void Editor::mouseMoved(Point p) {
  if (state_ == CAPTURE_STATE_SELECTING) {
    currentLocation_ = p;
    setImagePaint(p, true);
    const Rect r = currentRect();
    // The zero-size rect turns the handles off before captureAppScreen swaps in the snapped area.
    setDrawImageRect(Rect{r.x, r.y, 0, 0});
    captureAppScreen();
    host_.redraw();
  }
  host_.cursorUpdate(p);
  // The magnifier point follows the pointer in every state, so later calls that turn the magnifier
  // off keep the latest point.
  magnifierPoint_ = p;
}

void Editor::rightMouseUp(Point p) {
  if (host_.savePanelOpen()) return;
  isDrawCurrent_ = false;
  // States 0 and 1 cancel the session. From the fixed area or any tool, the editor goes back to
  // choosing and drops every shape.
  if (state_ < CAPTURE_STATE_SELECTED) {
    host_.onCancel();
    return;
  }
  state_ = CAPTURE_STATE_SELECTING;
  // ChooseCursor answers the arrow when the recorded x or y is 0.
  currentLocation_ = Point{};
  shapes_.reset();
  rebuildCurrentImage();
  drawDragPoints_ = false;
  setImagePaint(p, true);
  captureAppScreen();
  host_.redraw();
  host_.arrowCursor();
  host_.hideBars();
}

bool Editor::keyDown(int keyCode, bool command) {
  // True here means the key is consumed, so the platform does not handle it either.
  if (host_.savePanelOpen()) return true;
  switch (keyCode) {
    case KEY_CODE_RETURN:
    case KEY_CODE_KEYPAD_ENTER:
    case KEY_CODE_W:
      // While the text box is shown, these keys are consumed without finishing.
      if (!host_.textBoxShown()) host_.onOK();
      return true;
    case KEY_CODE_ESCAPE:
      host_.onCancel();
      return true;
    case KEY_CODE_Z:
      if (command) host_.onUndo();
      return true;
    case KEY_CODE_LEFT_SHIFT:
    case KEY_CODE_RIGHT_SHIFT:
      // Shift matters only to the mosaic cursor; in other states the key is left to the platform.
      if (state_ != CAPTURE_STATE_MOSAIC) return false;
      host_.cursorUpdate(host_.pointerInWindow());
      return true;
    default:
      return false;
  }
}

void Editor::keyUp(int keyCode) {
  if ((keyCode == KEY_CODE_LEFT_SHIFT || keyCode == KEY_CODE_RIGHT_SHIFT) && state_ == CAPTURE_STATE_MOSAIC) {
    host_.cursorUpdate(host_.pointerInWindow());
  }
}

}  // namespace snapwell
