// The editor's image button: a background colour, a background image for the
// hovered and for the selected state, and a foreground image with variants
// for hovered or selected and for a disabled look, drawn in layers. Rectangles
// are in points with y up, origin at the bottom-left (of the button, or of the
// image for source rectangles), as the bar tables give them.
#ifndef SNAPWELL_PLATFORM_EDITOR_SPECIAL_BUTTON_H_
#define SNAPWELL_PLATFORM_EDITOR_SPECIAL_BUTTON_H_

#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QImage>

#include "Snapwell/core/editor/image_button_plan.h"
#include "Snapwell/core/geometry.h"

namespace snapwell {

class SpecialNSButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SpecialNSButton(const Rect& frameInParent, QWidget* parent);

  void setForImage(const QImage& image, Rect src, Rect dst);
  void setForeHoverImage(const QImage& image);
  void setDisableImage(const QImage& image);
  void setHoverAndPushImage(const QImage& hover, const QImage& push, Rect src, Rect dst);
  // The disabled look only: a button that looks disabled still clicks. (The
  // platform enabled flag, setEnabled, switches clicking off.)
  void setDisabledLook(bool on) { isDisabled_ = on; }
  void setIsHover(bool on);
  void setSelected(bool on);
  void setBkDrawColor(const QColor& color) { bkColorDraw_ = color; }
  // A colour carried for the owner, never drawn.
  void setBkColor(const QColor& color) { btnbkColor_ = color; }
  QColor getBkColor() const { return btnbkColor_; }
  // The platform border under the layers (on at creation).
  void setBordered(bool on) { bordered_ = on; }

  bool isHover() const { return isHover_; }
  bool isSelected() const { return isSelected_; }
  bool isDisabledLook() const { return isDisabled_; }
  // The layers a redraw would paint now.
  std::vector<ButtonLayer> paintPlan() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // Hover follows the pointer only while the button's window is active.
  bool tracking() const;
  void drawImage(QPainter& painter, const QImage& image, Rect src, Rect dst) const;

  QImage foreImage_;
  QImage hoverForeImage_;
  QImage disableForeImage_;
  Rect foreSrcRect_;
  Rect foreDstRect_;
  QImage hoverImage_;
  QImage pushImage_;
  Rect hoverSrcRect_;
  Rect hoverDstRect_;
  std::optional<QColor> bkColorDraw_;
  QColor btnbkColor_;
  bool isHover_ = false;
  bool isSelected_ = false;
  bool isDisabled_ = false;
  bool bordered_ = true;
};

// A widget frame given in points with y up within a parent of that height.
QRect FrameInParent(Rect frame, int parentHeight);

// A text from a command as a tooltip that is never read as rich text.
QString PlainToolTip(const QString& text);

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_SPECIAL_BUTTON_H_
