/*
 * Builds the editor's toolbar and colour bar as child widgets of the editor window and passes
 * their button clicks on to the host. areaFixed sets the bar sizes, builds both bars once through
 * initToolbarNew, then places the toolbar. makeButton records each clickable button in buttons_
 * under its action and sends its click to a host call, to onPenSize or to onTool. onTool commits
 * the text box for non-text tools, swaps the pen-size buttons for the font-size pull-down, and
 * places both bars beside the capture area again. The shown flags and the bar rects change
 * together in setToolbarShow and setColorbarShow, and isIntoolbar reads both for the cursor
 * choice.
 */
#include "Snapwell/platform/editor/tool_bars.h"

#include <algorithm>

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "Snapwell/core/capture_param.h"
#include "Snapwell/platform/bundle_images.h"
#include "Snapwell/platform/editor/color_button.h"
#include "Snapwell/platform/editor/special_button.h"
#include "Snapwell/platform/process_state.h"
#include "common/logger/format.h"

namespace snapwell {

namespace {

// Passes the length along with the data, so the view does not need to end in a NUL.
QString FromStd(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The size is set in pixels rather than points.
QFont Arial(int pixels) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixels);
  return font;
}

// A bar: a rounded rectangle of the bar colour under its buttons. The
// pointer over it is the standard arrow whatever the editor shows elsewhere.
class BarView : public QWidget {
 public:
  // With no system background, Qt does not fill the widget first, so only the rounded rectangle is
  // painted and its corners show what lies beneath.
  BarView(QWidget* parent, const QColor& color, int width, int height) : QWidget(parent), color_(color) {
    resize(width, height);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
  }

 private:
  QColor color_;
};

// The pull-down's list in the bars' colours: light text on the bar colour,
// the choice under the pointer in the pull-down's grey.
const QString kPullDownListStyle = QStringLiteral(
    "QMenu { background-color: rgb(24, 24, 24); color: white; border: 1px solid rgb(80, 80, 80);"
    " font-family: Arial; font-size: 12px; }"
    "QMenu::item { padding: 3px 18px 3px 8px; }"
    "QMenu::item:selected { background-color: rgb(80, 80, 80); }");

// A separator or the logo: an image and nothing to click.
void MakeInert(SpecialNSButton* button) { button->setEnabled(false); }

}  // namespace

// The title starts as the first item, or as an empty string when there are no items. With no
// focus, a click leaves the keyboard focus where it was.
NSMyPopUpButton::NSMyPopUpButton(const QStringList& items, QWidget* parent)
    : QAbstractButton(parent), items_(items), title_(items.value(0)) {
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QAbstractButton::clicked, this, &NSMyPopUpButton::popUp);
}

void NSMyPopUpButton::setTitle(const QString& title) {
  title_ = title;
  update();
}

// An index outside items_ is ignored. A valid one is selected and emitted even when it is already
// selected; the title is left to whoever handles itemChosen.
void NSMyPopUpButton::choose(int index) {
  if (index < 0 || index >= items_.size()) return;
  selected_ = index;
  emit itemChosen(index);
}

void NSMyPopUpButton::popUp() {
  // A pull-down: its first item is the title, the others are the choices.
  QMenu menu(this);
  menu.setStyleSheet(kPullDownListStyle);
  // Item 0 is skipped, and each action carries its own index into items_, so the second entry in
  // the list reports index 2.
  for (int i = 1; i < items_.size(); ++i) {
    QAction* action = menu.addAction(items_[i]);
    action->setData(i);
  }
  // Beside the pull-down, never over it (Qt would slide a list without room
  // below up over the bars).
  const QRect screen = this->screen()->geometry();
  // Turns the button's place into screen coordinates with y counted up from the screen's bottom.
  // On a 1080-high screen, a 24-high button at y 100 gets y = 1080 - 100 - 24 = 956.
  const QPoint at = mapToGlobal(QPoint(0, 0)) - screen.topLeft();
  const Rect control{double(at.x()), double(screen.height() - at.y() - height()), double(width()),
                     double(height())};
  const QSize size = menu.sizeHint();
  const Rect list = PullDownListFrame(control, size.width(), size.height(), screen.width(), screen.height());
  // FrameInParent turns the y-up frame back into Qt's y-down coordinates, and adding the screen's
  // top-left makes them global. exec returns null when the list is dismissed, and then nothing is
  // chosen.
  QAction* chosen = menu.exec(screen.topLeft() + FrameInParent(list, screen.height()).topLeft());
  if (chosen) choose(chosen->data().toInt());
}

void NSMyPopUpButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Without custom drawing, only the title is drawn, vertically centred.
  if (!needDraw_) {
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, title_);
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(rect()), 3, 3);
  painter.fillPath(rounded, QColor(24, 24, 24));
  // Half-transparent grey over opaque (24, 24, 24) gives about 24 + (80 - 24) x 0.5 = 52 per
  // channel.
  painter.fillPath(rounded, QColor::fromRgbF(80 / 255.f, 80 / 255.f, 80 / 255.f, 0.5f));
  painter.setFont(Arial(12));
  painter.setPen(Qt::white);
  const QFontMetrics metrics(painter.font());
  painter.drawText(QPointF(7, -2 + metrics.ascent()), title_);
  painter.setPen(QPen(QColor(200, 200, 200), 1));
  const QPointF chevron[] = {{41, 8}, {45, 12}, {49, 8}};
  painter.drawPolyline(chevron, 3);
}

ToolBars::ToolBars(QWidget* window, std::unique_ptr<ToolBarsHost> host)
    : window_(window), host_(std::move(host)) {}

// The sizes must be set before initToolbarNew, which sizes each BarView from them. selectFontItem
// changes only the pull-down's selection, not its title.
void ToolBars::areaFixed() {
  gl_toolbarWidth = 384;
  gl_toolbarHeight = 36;
  gl_colorbarWidth = 312;
  gl_colorbarHeight = 36;
  initToolbarNew();
  showToolbar(false);
  selectFontItem(3);
  setColorbarShow(false);
}

// Places the toolbar again and leaves the colour bar's visibility and rect as they are.
void ToolBars::toolbarFollowArea() { showToolbar(false); }

// Hiding also empties both rects, so isIntoolbar turns false.
void ToolBars::hideBars() {
  clearToolBorder();
  setToolbarShow(false);
  setColorbarShow(false);
}

void ToolBars::updateCursor(Point p) {
  CursorQuery query = host_->cursorQuery(p);
  // The bars' own hit test replaces whatever the host reports for the bars.
  query.inBars = isIntoolbar(p);
  cursors_.onSetCursor(window_, query);
}

QRect ToolBars::ToWindow(Rect r) const { return FrameInParent(r, window_->height()); }

// Buttons with kNone (separators and the logo) never enter buttons_, so button() cannot find them.
// A second entry with the same action replaces the first in the map.
SpecialNSButton* ToolBars::makeButton(const BarButtonSpec& entry, QWidget* bar) {
  auto* button = new SpecialNSButton(entry.frame, bar);
  button->setBordered(false);
  button->setForImage(BundleImage(entry.image), entry.src, entry.dst);
  if (entry.hoverImage) button->setForeHoverImage(BundleImage(entry.hoverImage));
  if (entry.disableImage) button->setDisableImage(BundleImage(entry.disableImage));
  if (entry.action == BarAction::kNone) {
    MakeInert(button);
    return button;
  }
  buttons_[entry.action] = button;
  const BarAction action = entry.action;
  // The action is captured by value. Any action not listed here goes to onTool, which ignores
  // actions that have no ToolSpec.
  connect(button, &QAbstractButton::clicked, this, [this, action] {
    switch (action) {
      case BarAction::kUndo:
        host_->onUndo();
        break;
      case BarAction::kSave:
        host_->onSave();
        break;
      case BarAction::kCancel:
        host_->onCancel();
        break;
      case BarAction::kFinish:
        host_->onOK();
        break;
      case BarAction::kLittle:
      case BarAction::kMid:
      case BarAction::kBig:
        onPenSize(action);
        break;
      default:
        onTool(action);
        break;
    }
  });
  return button;
}

void ToolBars::initToolbarNew() {
  // Guards the build-once rule; the widgets are created only on the first call.
  if (toolGroundView_) return;
  // The host's 0–255 value becomes an alpha between 0 and 1, for example 204 gives 0.8; anything
  // outside that range is clamped.
  const float alpha = std::clamp(host_->transparent() / 255.0f, 0.0f, 1.0f);
  QColor barColor(24, 24, 24);
  barColor.setAlphaF(alpha);

  // Each bar lies directly above the canvas, the toolbar above the colour
  // bar (the editor raises its text box above both).
  toolGroundView_ = new BarView(window_, barColor, gl_toolbarWidth, gl_toolbarHeight);
  toolGroundView_->hide();
  toolGroundView_->raise();
  for (const BarButtonSpec& entry : kToolbarButtons) {
    makeButton(entry, toolGroundView_);
    // Set as soon as the undo button exists, because setUndoState looks it up in buttons_ and does
    // nothing without it.
    if (entry.action == BarAction::kUndo) setUndoState(host_->haveShapes());
  }

  colorGroundView_ = new BarView(window_, barColor, gl_colorbarWidth, gl_colorbarHeight);
  colorGroundView_->hide();
  colorGroundView_->stackUnder(toolGroundView_);
  // sizeButtons_ follows the order of kPenSizeButtons. makeButton also files these buttons in
  // buttons_ so that onPenSize can find them.
  for (size_t i = 0; i < kPenSizeButtons.size(); ++i) sizeButtons_[i] = makeButton(kPenSizeButtons[i], colorGroundView_);

  QStringList items;
  for (std::string_view item : kFontSizeItems) items << FromStd(item);
  txtSizeButton_ = new NSMyPopUpButton(items, colorGroundView_);
  txtSizeButton_->setGeometry(FrameInParent(kFontSizeFrame, colorGroundView_->height()));
  connect(txtSizeButton_, &NSMyPopUpButton::itemChosen, this, &ToolBars::handlePopBtn);
  // The selected index and the shown title are set separately; the title is not derived from the
  // selection here.
  txtSizeButton_->selectItemAtIndex(4);
  txtSizeButton_->setNeedCustomDraw(true);
  txtSizeButton_->setTitle(FromStd(kFontSizeInitialTitle));

  splitLine2_ = makeButton(BarButtonSpec{BarAction::kNone, kSplitLine2Frame, "split", kSeparatorImageRect,
                                         kSeparatorImageRect, nullptr, nullptr, nullptr},
                           colorGroundView_);

  // Disabled and hidden, this view only stores the current colour for currentColor. It starts red,
  // matching currentColor's value before the bars are built.
  currentColorView_ = new NSColorButton(colorGroundView_);
  currentColorView_->setGeometry(FrameInParent(kColorHolderFrame, colorGroundView_->height()));
  currentColorView_->setEnabled(false);
  currentColorView_->setBkColor(QColor(255, 0, 0));
  currentColorView_->hide();

  const QImage selectedImage = BundleImage("color_selected");
  for (int tag = 0; tag < int(kPalette.size()); ++tag) {
    auto* button = new SpecialNSButton(PaletteFrame(tag), colorGroundView_);
    // The tag is the palette index; onChangeColorEx reads it back and hands it to the host.
    button->setProperty("tag", tag);
    button->setBkColor(AsQColor(kPalette[tag].color));
    button->setBkDrawColor(barColor);
    button->setForImage(BundleImage(kPalette[tag].image), kPaletteImageSrc, kPaletteImageDst);
    button->setHoverAndPushImage(selectedImage, selectedImage, kPaletteSelectedRect, kPaletteSelectedRect);
    connect(button, &QAbstractButton::clicked, this, [this, button] { onChangeColorEx(button); });
    colorArr_.push_back(button);
  }
  // This only marks the first swatch as selected; it does not call the host.
  colorArr_[0]->setSelected(true);

  makeButton(BarButtonSpec{BarAction::kNone, kPaletteSeparatorFrame, "split", kSeparatorImageRect,
                           kSeparatorImageRect, nullptr, nullptr, nullptr},
             colorGroundView_);
  const Rect logoImage{0, 0, kLogoFrame.width, kLogoFrame.height};
  logoBtn_ = makeButton(BarButtonSpec{BarAction::kNone, kLogoFrame, "logo", logoImage, logoImage, nullptr,
                                      nullptr, nullptr},
                        colorGroundView_);

  // Selects the middle pen size and tells the host. The text box is raised last so that it lies in
  // front of both bars created above.
  onPenSize(BarAction::kMid);
  host_->raiseTextBox();
}

void ToolBars::showToolbar(bool withColorbar) {
  if (!toolGroundView_) return;
  // The placement depends on whether the editor's state is the mosaic tool's state.
  const bool mosaic = host_->captureState() == ToolOf(BarAction::kMosaic)->state;
  BarPlacement place =
      PlaceBars(host_->captureArea(), host_->screenHeight(), CurrentBarSizes(), withColorbar, mosaic);
  toolbarRect_ = place.toolbar;
  toolGroundView_->setGeometry(ToWindow(place.toolbar));
  // Without the colour bar, its rect and visibility stay unchanged.
  if (withColorbar) {
    logoBtn_->setToolTip(PlainToolTip(FromStd(gl_logoTooltipText)));
    colorbarRect_ = place.colorbar;
    colorGroundView_->setGeometry(ToWindow(place.colorbar));
    setColorbarShow(true);
  }
  const auto& tips = host_->tooltips();
  for (const BarButtonSpec& entry : kToolbarButtons) {
    if (!entry.tooltipKey) continue;
    auto it = tips.find(entry.tooltipKey);
    // Tooltips are read again from the host's current map; a key missing from the map clears that
    // button's tooltip.
    buttons_[entry.action]->setToolTip(it == tips.end() ? QString() : PlainToolTip(FromStd(it->second)));
  }
  setToolbarShow(true);
  toolGroundView_->update();
}

void ToolBars::setToolbarShow(bool show) {
  isToolbarShow_ = show;
  if (!toolGroundView_) return;
  toolGroundView_->setVisible(show);
  // A hidden bar's rect is emptied, so a stale rect cannot catch points.
  if (!show) toolbarRect_ = Rect{};
}

void ToolBars::setColorbarShow(bool show) {
  // The flag is recorded even before the bars are built, and it is applied nowhere until then.
  isColorbarShow_ = show;
  if (!colorGroundView_) return;
  colorGroundView_->setVisible(show);
  if (!show) colorbarRect_ = Rect{};
}

bool ToolBars::isIntoolbar(Point p) const {
  return (isToolbarShow_ && PointInBar(p, toolbarRect_)) ||
         (isColorbarShow_ && PointInBar(p, colorbarRect_));
}

// Clears the selection on every tool and the hover on the four action buttons; pen-size selection
// is not touched.
void ToolBars::clearToolBorder() {
  for (const ToolSpec& tool : kTools) {
    if (SpecialNSButton* b = button(tool.action)) b->setSelected(false);
  }
  for (BarAction action : {BarAction::kFinish, BarAction::kCancel, BarAction::kSave, BarAction::kUndo}) {
    if (SpecialNSButton* b = button(action)) b->setIsHover(false);
  }
}

void ToolBars::clearSizeBorder() {
  for (SpecialNSButton* b : sizeButtons_) {
    if (b) b->setSelected(false);
  }
}

// For the text tool, the font-size pull-down replaces the pen-size buttons.
void ToolBars::TxtType() {
  for (SpecialNSButton* b : sizeButtons_) b->hide();
  txtSizeButton_->show();
}

void ToolBars::OtherType() {
  for (SpecialNSButton* b : sizeButtons_) b->show();
  txtSizeButton_->hide();
  // Hides the text box without committing it; for a non-text tool, onTool has already committed it
  // through appendText.
  host_->hideTextBox();
}

// When hide is true, the palette is hidden and the logo moves to the short start position;
// otherwise it moves to the full one.
void ToolBars::setColorShow(bool hide) {
  for (SpecialNSButton* b : colorArr_) b->setVisible(!hide);
  const Rect logo{hide ? kShortStartPos : kFullStartPos, kLogoFrame.y, kLogoFrame.width, kLogoFrame.height};
  logoBtn_->move(FrameInParent(logo, colorGroundView_->height()).topLeft());
}

void ToolBars::onTool(BarAction action) {
  const ToolSpec* tool = ToolOf(action);
  if (!tool || !toolGroundView_) return;
  // Commits an open text box before a non-text tool takes over.
  if (!tool->textType) host_->appendText();
  clearToolBorder();
  if (tool->textType) {
    TxtType();
  } else {
    OtherType();
  }
  setColorShow(tool->hidePalette);
  button(action)->setSelected(true);
  if (tool->logLine) SystemLog(tool->logLine);
  // The state changes before showToolbar, so the mosaic check there already sees the new tool.
  host_->chooseToolState(tool->state);
  showToolbar(true);
}

void ToolBars::onPenSize(BarAction action) {
  clearSizeBorder();
  // Only the pen-size buttons lose their selection before the chosen one is marked.
  if (SpecialNSButton* b = button(action)) b->setSelected(true);
  host_->setPenSize(PenSizeOf(action));
}

// Both the shown colour and the host take the clicked swatch's colour. After this, only the
// clicked swatch is marked as selected.
void ToolBars::onChangeColorEx(SpecialNSButton* sender) {
  currentColorView_->setBkColor(sender->getBkColor());
  host_->setPenColor(sender->getBkColor(), sender->property("tag").toInt());
  for (SpecialNSButton* b : colorArr_) b->setSelected(false);
  sender->setSelected(true);
}

void ToolBars::handlePopBtn() {
  const int index = txtSizeButton_->indexOfSelectedItem();
  SystemLog(logger::Format("%d", index));
  txtSizeButton_->setTitle(txtSizeButton_->titleOfSelectedItem());
  // The size is parsed from the title, which has just been set to the selected item's text.
  host_->setTextSize(FontSizeFromTitle(txtSizeButton_->title().toStdString()));
}

void ToolBars::setUndoState(bool haveShapes) {
  SpecialNSButton* undo = button(BarAction::kUndo);
  if (!undo) return;
  undo->setIsHover(false);
  undo->setSelected(false);
  undo->setDisabledLook(!haveShapes);
  // Repaints the button so the new look shows at once.
  undo->update();
}

void ToolBars::selectFontItem(int index) {
  // Before the bars are built, this does nothing.
  if (txtSizeButton_) txtSizeButton_->selectItemAtIndex(index);
}

QColor ToolBars::currentColor() const {
  return currentColorView_ ? currentColorView_->getBkColor() : QColor(255, 0, 0);
}

SpecialNSButton* ToolBars::button(BarAction action) const {
  auto it = buttons_.find(action);
  // Returns null for actions without a button, and for every action before the bars are built.
  return it == buttons_.end() ? nullptr : it->second;
}

}  // namespace snapwell
