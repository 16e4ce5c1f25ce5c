/*
 * Builds the editor window's bars: ToolBars gets the window and a CaptureWindowHost, which turns
 * each request into a call on CaptureWindow, its Editor, pen or text box. Pen changes write the
 * shared pen and then call applyPen, so an open text box takes them at once. Actions are forwarded
 * as they are.
 */
#include "Snapwell/platform/editor/capture_window_bars.h"

#include "Snapwell/core/geometry.h"
#include "Snapwell/platform/editor/capture_window.h"
#include "Snapwell/platform/editor/tool_bars.h"

namespace snapwell {

namespace {

class CaptureWindowHost : public ToolBarsHost {
 public:
  explicit CaptureWindowHost(CaptureWindow* window) : w_(window) {}

  void appendText() override { w_->appendText(); }
  void hideTextBox() override { w_->textBox()->hide(); }
  int captureState() const override { return w_->editor().captureState(); }
  void chooseToolState(int state) override { w_->selectTool(state); }
  Rect captureArea() const override {
    const Rect screen = w_->rectScreen();
    // The area is clipped to the screen's size before the bars place themselves against it.
    return ClipAreaToScreen(w_->captureWindowRect(), screen.width, screen.height);
  }
  double screenHeight() const override { return w_->rectScreen().height; }
  const std::map<std::string, std::string>& tooltips() const override { return w_->texts().tooltips; }
  float transparent() const override { return w_->view()->captureParam.Transparent; }
  void setPenSize(int size) override {
    w_->pen().size = size;
    w_->applyPen();
  }
  void setPenColor(const QColor& color, int index) override {
    // QColor's F accessors give each component from 0 to 1.
    w_->pen().color = Color{color.redF(), color.greenF(), color.blueF(), color.alphaF()};
    w_->pen().colorIndex = index;
    w_->applyPen();
  }
  void setTextSize(int size) override {
    w_->pen().textSize = size;
    w_->applyPen();
  }
  void onUndo() override { w_->onUndo(); }
  void onSave() override { w_->onSave(); }
  void onCancel() override { w_->onCancel(); }
  void onOK() override { w_->onOK(); }
  bool haveShapes() const override { return w_->editor().shapes().isHaveDrawed(); }
  void raiseTextBox() override { w_->textBox()->raise(); }
  CursorQuery cursorQuery(Point p) const override {
    const Editor& editor = w_->editor();
    CursorQuery q;
    q.currentLocation = editor.currentLocation();
    q.dragIndex = editor.isInDragPoints(p);
    q.captureState = editor.captureState();
    // Tells the bars whether the pointer is over the open save panel.
    q.inSaveDialog = w_->isInSaveDialog(p);
    q.penSize = editor.pen().size;
    return q;
  }

 private:
  CaptureWindow* w_;
};

}  // namespace

std::unique_ptr<EditorBars> MakeCaptureWindowBars(CaptureWindow* window) {
  // ToolBars owns the host. The host keeps the raw window pointer, and the window keeps the bars
  // in bars_.
  return std::make_unique<ToolBars>(window, std::make_unique<CaptureWindowHost>(window));
}

}  // namespace snapwell
