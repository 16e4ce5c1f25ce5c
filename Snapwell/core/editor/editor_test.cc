/*
 * Drives Editor through FakeHost, which records each session, bar, text and image request in calls
 * and each log line in logs. Its save panel flag, pointer, toolbar rect and text box are fields
 * the tests set directly. The fixture starts each test in the choosing state on a 1024 x 768
 * screen with one window. Choose fixes the area at (100, 100, 200, 150) and clears calls, so
 * Called sees only what happens after it.
 */
#include "Snapwell/core/editor/editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace snapwell {
namespace {

// Records what the editor asks of its window.
class FakeHost : public EditorHost {
 public:
  bool savePanelOpen() const override { return savePanel; }
  void onOK() override { calls.push_back("ok"); }
  void onCancel() override { calls.push_back("cancel"); }
  void onUndo() override { calls.push_back("undo"); }
  void setUndoState() override { calls.push_back("undoState"); }
  Point pointerInWindow() const override { return pointer; }
  // A plain rectangle test, so tests can move the toolbar over the area to catch presses.
  bool isIntoolbar(Point p) const override { return MouseInRect(p, toolbar); }
  void areaFixed() override { calls.push_back("areaFixed"); }
  void toolbarFollowArea() override { calls.push_back("follow"); }
  void hideBars() override { calls.push_back("hideBars"); }
  bool textBoxShown() const override { return boxShown; }
  void openTextBox(Rect frame, Size max, const Pen& pen) override {
    boxShown = true;
    boxFrame = frame;
    boxMax = max;
    boxPen = pen;
    calls.push_back("openText");
  }
  std::string textBoxText() const override { return boxText; }
  Rect textBoxFrame() const override { return boxFrame; }
  void hideTextBox() override {
    boxShown = false;
    calls.push_back("hideText");
  }
  void generateCurrentImage() override { calls.push_back("image"); }
  // Redraws and cursor changes are not recorded, so no test can check them.
  void redraw() override {}
  void cursorUpdate(Point) override {}
  void arrowCursor() override {}
  void log(std::string_view text) override { logs.emplace_back(text); }

  bool savePanel = false;
  Point pointer{500, 400};
  // The default toolbar lies above the chosen area, so it never catches presses there.
  Rect toolbar{0, 700, 384, 36};
  bool boxShown = false;
  Rect boxFrame;
  Size boxMax;
  Pen boxPen;
  std::string boxText;
  std::vector<std::string> calls;
  std::vector<std::string> logs;
};

// A 1024 x 768 screen with one window at (100, 50, 200, 120) from the top.
class EditorTest : public ::testing::Test {
 protected:
  // reset then beginSelecting leaves state 1 with an empty drawing rect.
  EditorTest() : editor(host) {
    editor.setScreen(Rect{0, 0, 1024, 768}, 0, {WindowInfo{Rect{100, 50, 200, 120}, 0}});
    editor.reset();
    editor.beginSelecting();
  }
  // Chooses (100, 100, 200, 150) by dragging, leaving state 2.
  void Choose() {
    // The press at (100, 100) and the final point (300, 250) span 200 x 150; the middle drag only
    // shows the rectangle.
    editor.mouseDown({100, 100}, 1);
    editor.mouseDragged({200, 200});
    editor.mouseDragged({300, 250});
    editor.mouseUp({300, 250});
    host.calls.clear();
  }
  bool Called(const std::string& name) const {
    return std::find(host.calls.begin(), host.calls.end(), name) != host.calls.end();
  }

  FakeHost host;
  Editor editor;
};

TEST_F(EditorTest, HoveringSnapsToTheWindowUnderThePointerElseTheWholeScreen) {
  // A window y of 700 is 768 − 700 = 68 from the top, inside the window's span of 50 to 170. That
  // makes the snapped y 768 − 50 − 120 = 598.
  host.pointer = {150, 700};  // window-list y 68: inside the window
  editor.mouseMoved(host.pointer);
  EXPECT_EQ(editor.captureWindowRect(), (Rect{100, 598, 200, 120}));
  EXPECT_TRUE(editor.magnifierOn());
  EXPECT_FALSE(editor.drawDragPoints());
  // From the top, this point is 668, outside the window, so the whole screen is snapped.
  host.pointer = {600, 100};
  editor.mouseMoved(host.pointer);
  EXPECT_EQ(editor.captureWindowRect(), (Rect{0, 0, 1024, 768}));
  EXPECT_EQ(editor.captureState(), CAPTURE_STATE_SELECTING);
}

TEST_F(EditorTest, DragChoosesTheAreaAndTheReleaseFixesIt) {
  // Pressing at the top-right and dragging to the bottom-left still gives a rect with a positive
  // size.
  editor.mouseDown({300, 250}, 1);
  EXPECT_EQ(host.logs.back(), "start position: {300, 250}");
  editor.mouseDragged({100, 100});
  EXPECT_EQ(editor.drawingRect(), (Rect{100, 100, 200, 150}));
  EXPECT_TRUE(editor.drawDragPoints());
  editor.mouseUp({100, 100});
  EXPECT_EQ(editor.captureState(), CAPTURE_STATE_SELECTED);
  EXPECT_EQ(editor.captureWindowRect(), (Rect{100, 100, 200, 150}));
  EXPECT_FALSE(editor.magnifierOn());
  EXPECT_TRUE(Called("areaFixed"));
}

TEST_F(EditorTest, TinySelectionKeepsTheSnappedArea) {
  host.pointer = {150, 700};
  editor.mouseMoved(host.pointer);
  editor.mouseDown({150, 700}, 1);
  // A width of 0.05 is under the 0.1 minimum, so the window snapped by the hover stays.
  editor.mouseDragged({150.05, 720});
  editor.mouseUp({150.05, 720});
  EXPECT_EQ(editor.captureWindowRect(), (Rect{100, 598, 200, 120}));
  EXPECT_EQ(editor.captureState(), CAPTURE_STATE_SELECTED);
}

// The steps run in order on the same editor, each starting from the area the step before left.
// Moving by −1200 is clamped at x 0. The top-right handle of (0, 130, 200, 150) is at (200, 280);
// dragging it to (260.4, 300.6) gives width 260 and height 171 from 170.6. A press outside leaves
// state 2, and its release changes nothing.
TEST_F(EditorTest, PressesInTheFixedAreaMoveOrResizeIt) {
  Choose();
  struct Step {
    const char* what;
    Point down, drag;
    int during;
    Rect after;
  } steps[] = {
      {"move", {200, 150}, {250, 180}, CAPTURE_STATE_MOVING, {150, 130, 200, 150}},
      {"move past the left edge", {200, 150}, {-1000, 150}, CAPTURE_STATE_MOVING, {0, 130, 200, 150}},
      {"resize by the top-right handle", {200, 280}, {260.4, 300.6}, CAPTURE_STATE_RESIZING,
       {0, 130, 260, 171}},
      {"outside does nothing", {900, 700}, {950, 720}, CAPTURE_STATE_SELECTED, {0, 130, 260, 171}},
  };
  for (const Step& s : steps) {
    editor.mouseDown(s.down, 1);
    EXPECT_EQ(editor.captureState(), s.during) << s.what;
    editor.mouseDragged(s.drag);
    editor.mouseUp(s.drag);
    EXPECT_EQ(editor.captureState(), CAPTURE_STATE_SELECTED) << s.what;
    EXPECT_EQ(editor.captureWindowRect(), s.after) << s.what;
    EXPECT_EQ(editor.drawingRect(), s.after) << s.what;
  }
  EXPECT_TRUE(Called("follow"));
}

// The cases share one editor, so shapes accumulate and count tracks how many there should be. A
// brush press plus one drag is still rejected, while two drags are enough.
TEST_F(EditorTest, EachToolAddsItsShapeOnlyAfterADrag) {
  Choose();
  struct Case {
    int state;
    std::vector<Point> drags;
    int type;  // SHAPE_TYPE_NONE: nothing added
  } cases[] = {
      {CAPTURE_STATE_RECT, {}, SHAPE_TYPE_NONE},
      {CAPTURE_STATE_RECT, {{150, 160}}, SHAPE_TYPE_RECT},
      {CAPTURE_STATE_ELLIPSE, {{150, 160}}, SHAPE_TYPE_ELLIPSE},
      {CAPTURE_STATE_ARROW, {{150, 160}}, SHAPE_TYPE_ARROW},
      {CAPTURE_STATE_BRUSH, {{150, 160}}, SHAPE_TYPE_NONE},  // one point
      {CAPTURE_STATE_BRUSH, {{150, 160}, {160, 170}}, SHAPE_TYPE_BRUSH},
      {CAPTURE_STATE_GLITTER, {{150, 160}, {160, 170}}, SHAPE_TYPE_GLITTER},
      {CAPTURE_STATE_MOSAIC, {{150, 160}, {160, 170}}, SHAPE_TYPE_MOSAIC},
  };
  size_t count = 0;
  for (const Case& c : cases) {
    editor.setCaptureState(c.state);
    editor.mouseDown({120, 130}, 1);
    for (Point p : c.drags) editor.mouseDragged(p);
    editor.mouseUp(c.drags.empty() ? Point{120, 130} : c.drags.back());
    if (c.type != SHAPE_TYPE_NONE) ++count;
    ASSERT_EQ(editor.shapes().shapes().size(), count) << c.state;
    if (c.type != SHAPE_TYPE_NONE) {
      EXPECT_EQ(editor.shapes().shapes().back().type, c.type) << c.state;
    }
    EXPECT_EQ(editor.captureState(), c.state);
    // The image is rebuilt after every tool release, even when no shape was added.
    EXPECT_TRUE(editor.isDrawCurrent());
  }
  // The last log comes from the one-point brush case; the later successful releases log nothing.
  EXPECT_EQ(host.logs.back(), "the points are not enough");
  // Index 2 is the arrow, because rect, ellipse and arrow are the first three shapes added.
  const DrawShape& arrow = editor.shapes().shapes()[2];
  EXPECT_EQ(arrow.startPoint, (Point{120, 130}));
  EXPECT_EQ(arrow.endPoint, (Point{150, 160}));
  EXPECT_EQ(arrow.rect, (Rect{120, 130, 30, 30}));
}

TEST_F(EditorTest, ToolPressesOutsideTheAreaOnHandlesOrOnTheToolbarAreIgnored) {
  Choose();
  // The toolbar now covers part of the area so that the third press lands on it.
  host.toolbar = Rect{110, 110, 50, 50};
  editor.setCaptureState(CAPTURE_STATE_RECT);
  // The three presses are outside the area, on its bottom-left handle and on the toolbar. Each one
  // clears dragEffective_, so the drag and release add nothing.
  for (Point at : {Point{50, 50}, Point{100, 100}, Point{120, 120}}) {
    editor.mouseDown(at, 1);
    editor.mouseDragged({250, 200});
    editor.mouseUp({250, 200});
  }
  EXPECT_FALSE(editor.shapes().isHaveDrawed());
}

TEST_F(EditorTest, TextBoxOpensCommitsAndDropsEmptyText) {
  Choose();
  // The text size set on the current shape's pen reaches the box through openTextBox.
  editor.pen().textSize = 24;
  editor.setCaptureState(CAPTURE_STATE_TEXT);
  editor.mouseDown({150, 200}, 1);
  EXPECT_TRUE(host.boxShown);
  EXPECT_EQ(host.boxFrame, (Rect{150, 180, 60, 30}));
  EXPECT_EQ(host.boxMax, (Size{150, 110}));
  EXPECT_EQ(host.boxPen.textSize, 24);
  EXPECT_EQ(host.logs.back(), "CAPTURE_STATE_TEXT");

  // The second press commits the box; since it is still empty, it is only hidden.
  editor.mouseDown({160, 210}, 1);  // empty: dropped
  EXPECT_FALSE(host.boxShown);
  EXPECT_FALSE(editor.shapes().isHaveDrawed());

  editor.mouseDown({150, 200}, 1);
  host.boxText = "note";
  // The commit reads the box's current frame, not the frame it opened with.
  host.boxFrame = Rect{150, 160, 80, 50};  // it grew
  editor.mouseDown({160, 210}, 1);
  ASSERT_EQ(editor.shapes().shapes().size(), 1u);
  const DrawShape& text = editor.shapes().shapes()[0];
  EXPECT_EQ(text.type, SHAPE_TYPE_TEXT);
  EXPECT_EQ(text.textString, (ShapeText{"note", 24, editor.pen().color}));
  // The text rect is expected 5 points to the right of the frame.
  EXPECT_EQ(text.textRect, (Rect{155, 160, 80, 50}));
  EXPECT_TRUE(Called("undoState"));
  EXPECT_TRUE(Called("image"));
}

TEST_F(EditorTest, DoubleClickInsideFinishesAndCommitsTheText) {
  // The fixture leaves state 1, where a double click is ignored.
  editor.mouseDown({10, 10}, 2);  // state 1: nothing
  EXPECT_FALSE(Called("ok"));
  Choose();
  // (100, 100) is the area's corner handle rather than inside, and (2000, 100) is off the area, so
  // neither finishes.
  editor.mouseDown({100, 100}, 2);  // a handle
  editor.mouseDown({2000, 100}, 2);  // outside
  EXPECT_FALSE(Called("ok"));
  editor.setCaptureState(CAPTURE_STATE_TEXT);
  editor.mouseDown({150, 200}, 1);
  host.boxText = "x";
  // The double click commits "x" before asking the host to finish, so "ok" is the last call.
  editor.mouseDown({150, 200}, 2);
  EXPECT_EQ(editor.shapes().shapes().size(), 1u);
  EXPECT_EQ(host.calls.back(), "ok");
}

TEST_F(EditorTest, RightClickGoesBackToChoosingOrCancels) {
  Choose();
  editor.setCaptureState(CAPTURE_STATE_RECT);
  editor.mouseDown({120, 130}, 1);
  editor.mouseDragged({150, 160});
  editor.mouseUp({150, 160});
  host.calls.clear();
  // The first right-click is in a tool state, so it goes back to choosing; the second, now in
  // state 1, cancels.
  editor.rightMouseUp({600, 100});
  EXPECT_EQ(editor.captureState(), CAPTURE_STATE_SELECTING);
  EXPECT_FALSE(editor.shapes().isHaveDrawed());
  EXPECT_EQ(editor.currentLocation(), (Point{0, 0}));
  EXPECT_FALSE(editor.drawDragPoints());
  EXPECT_TRUE(Called("hideBars"));
  EXPECT_FALSE(Called("cancel"));
  editor.rightMouseUp({600, 100});
  EXPECT_TRUE(Called("cancel"));
}

TEST_F(EditorTest, KeysByCode) {
  struct Case {
    int code;
    bool command;
    bool boxShown;
    bool handled;
    const char* call;  // nullptr: none
  } cases[] = {
      {KEY_CODE_RETURN, false, false, true, "ok"},
      {KEY_CODE_KEYPAD_ENTER, false, false, true, "ok"},
      {KEY_CODE_W, false, false, true, "ok"},
      {KEY_CODE_RETURN, false, true, true, nullptr},
      {KEY_CODE_ESCAPE, false, false, true, "cancel"},
      {KEY_CODE_Z, true, false, true, "undo"},
      {KEY_CODE_Z, false, false, true, nullptr},
      {KEY_CODE_LEFT_SHIFT, false, false, false, nullptr},
      {0, false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    host.calls.clear();
    host.boxShown = c.boxShown;
    EXPECT_EQ(editor.keyDown(c.code, c.command), c.handled) << c.code;
    if (c.call) {
      EXPECT_EQ(host.calls, std::vector<std::string>{c.call}) << c.code;
    } else {
      EXPECT_TRUE(host.calls.empty()) << c.code;
    }
  }
}

TEST_F(EditorTest, SavePanelSwallowsPressesAndKeys) {
  Choose();
  host.savePanel = true;
  // This press inside the area would start moving if the panel were closed.
  editor.mouseDown({200, 150}, 1);
  EXPECT_EQ(editor.captureState(), CAPTURE_STATE_SELECTED);
  // Escape is still reported as handled, but it does not cancel.
  EXPECT_TRUE(editor.keyDown(KEY_CODE_ESCAPE, false));
  editor.rightMouseUp({200, 150});
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace snapwell
