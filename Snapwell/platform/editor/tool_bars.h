// The editor's toolbar and colour bar, and its cursors: bars built once, the first time an area is
// fixed, as child widgets of the editor window (so their alpha blends with the
// editor without a compositor), placed next to the area and reused by every
// capture.
#ifndef SNAPWELL_PLATFORM_EDITOR_TOOL_BARS_H_
#define SNAPWELL_PLATFORM_EDITOR_TOOL_BARS_H_

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QColor>
#include <QObject>
#include <QStringList>

#include "Snapwell/core/editor/bar_layout.h"
#include "Snapwell/core/editor/cursor_rule.h"
#include "Snapwell/core/geometry.h"
#include "Snapwell/platform/editor/editor_bars.h"
#include "Snapwell/platform/editor/editor_cursors.h"

class QWidget;

namespace snapwell {

class NSColorButton;
class SpecialNSButton;

// What the bars ask of the editor window they belong to.
class ToolBarsHost {
 public:
  virtual ~ToolBarsHost() = default;
  // Commits the text box as a text shape (or hides it when empty).
  virtual void appendText() = 0;
  // Hides the text box without committing it.
  virtual void hideTextBox() = 0;
  virtual int captureState() const = 0;
  // Sets the editor state for a chosen tool and hides the area's handles.
  virtual void chooseToolState(int state) = 0;
  // The area's part on the capture screen (window points, y up), so that
  // the bars beside it stay on the screen when the area is dragged past its
  // edge, and the capture screen's height.
  virtual Rect captureArea() const = 0;
  virtual double screenHeight() const = 0;
  // Tooltip texts by tooltip key, as the last command set them.
  virtual const std::map<std::string, std::string>& tooltips() const = 0;
  // The record's "Transparent": the bars' background alpha x 255.
  virtual float transparent() const = 0;
  // The current shape's pen size, pen colour with its palette index, and
  // text size (the text box follows colour and size).
  virtual void setPenSize(int size) = 0;
  virtual void setPenColor(const QColor& color, int index) = 0;
  virtual void setTextSize(int size) = 0;
  // The action buttons.
  virtual void onUndo() = 0;
  virtual void onSave() = 0;
  virtual void onCancel() = 0;
  virtual void onOK() = 0;
  // Whether the editor holds a finished shape.
  virtual bool haveShapes() const = 0;
  // Puts the text box in front of the bars once they are built.
  virtual void raiseTextBox() = 0;
  // What the cursor choice reads about p besides the bars.
  virtual CursorQuery cursorQuery(Point p) const = 0;
};

// The font-size pull-down: shows its title and offers the items after the
// first as choices.
class NSMyPopUpButton : public QAbstractButton {
  Q_OBJECT

 public:
  NSMyPopUpButton(const QStringList& items, QWidget* parent);
  void setNeedCustomDraw(bool on) { needDraw_ = on; }
  void selectItemAtIndex(int index) { selected_ = index; }
  int indexOfSelectedItem() const { return selected_; }
  QString titleOfSelectedItem() const { return items_.value(selected_); }
  void setTitle(const QString& title);
  QString title() const { return title_; }
  // Chooses an item as the user would.
  void choose(int index);

 signals:
  void itemChosen(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void popUp();

  QStringList items_;
  int selected_ = 0;
  QString title_;
  bool needDraw_ = false;
};

class ToolBars : public QObject, public EditorBars {
  Q_OBJECT

 public:
  // window: the editor window the bars are children of, in front of its
  // canvas.
  ToolBars(QWidget* window, std::unique_ptr<ToolBarsHost> host);

  // EditorBars.
  void areaFixed() override;
  void toolbarFollowArea() override;
  void hideBars() override;
  bool contains(Point p) const override { return isIntoolbar(p); }
  void setUndoEnabled(bool enabled) override { setUndoState(enabled); }
  void updateCursor(Point p) override;

  // Builds both bars once; later calls do nothing.
  void initToolbarNew();
  bool built() const { return toolGroundView_ != nullptr; }

  // Places and shows the toolbar, with the colour bar when asked; sets the
  // tooltips again.
  void showToolbar(bool withColorbar);
  void setToolbarShow(bool show);
  void setColorbarShow(bool show);
  // The point (window points, y up) lies on a shown bar.
  bool isIntoolbar(Point p) const;

  void clearToolBorder();
  void clearSizeBorder();
  void TxtType();
  void OtherType();
  void setColorShow(bool hide);

  // The button actions.
  void onTool(BarAction tool);
  void onPenSize(BarAction size);
  void onChangeColorEx(SpecialNSButton* sender);
  void handlePopBtn();

  // Not hovered, not selected, and the disabled look exactly when there is no
  // shape.
  void setUndoState(bool haveShapes);
  // The font-size pull-down's selection (the editor selects item 3 when an
  // area is fixed); its title does not change.
  void selectFontItem(int index);

  QColor currentColor() const;
  Rect toolbarRect() const { return toolbarRect_; }
  Rect colorbarRect() const { return colorbarRect_; }
  bool isToolbarShown() const { return isToolbarShow_; }
  bool isColorbarShown() const { return isColorbarShow_; }
  QWidget* toolbar() const { return toolGroundView_; }
  QWidget* colorbar() const { return colorGroundView_; }
  SpecialNSButton* button(BarAction action) const;
  NSMyPopUpButton* fontSizeButton() const { return txtSizeButton_; }

 private:
  QRect ToWindow(Rect r) const;
  SpecialNSButton* makeButton(const BarButtonSpec& entry, QWidget* bar);

  QWidget* window_;
  std::unique_ptr<ToolBarsHost> host_;
  EditorCursors cursors_;

  QWidget* toolGroundView_ = nullptr;
  QWidget* colorGroundView_ = nullptr;
  std::map<BarAction, SpecialNSButton*> buttons_;  // tools, actions and pen sizes
  std::array<SpecialNSButton*, 3> sizeButtons_{};
  NSMyPopUpButton* txtSizeButton_ = nullptr;
  SpecialNSButton* splitLine2_ = nullptr;
  std::vector<SpecialNSButton*> colorArr_;
  NSColorButton* currentColorView_ = nullptr;
  SpecialNSButton* logoBtn_ = nullptr;
  Rect toolbarRect_;
  Rect colorbarRect_;
  bool isToolbarShow_ = false;
  bool isColorbarShow_ = false;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_TOOL_BARS_H_
