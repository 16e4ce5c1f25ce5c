/*
 * Implements an image button that paints the layers ButtonPaintPlan chooses from which looks are
 * set and from its hover, selected and disabled-look flags. The image and rectangle setters only
 * store values for the next repaint, while setIsHover and setSelected also request one. Rectangles
 * arrive y-up and are flipped to Qt's y-down only when drawn. Two free helpers turn y-up frames
 * into widget geometry and command texts into plain tooltips.
 */
#include "Snapwell/platform/editor/special_button.h"

#include <QPainter>

namespace snapwell {

QRect FrameInParent(Rect frame, int parentHeight) {
  // A frame {10, 5, 20, 16} in a parent 100 high becomes QRect(10, 79, 20, 16).
  return QRect(int(frame.x), int(parentHeight - frame.y - frame.height), int(frame.width), int(frame.height));
}

QString PlainToolTip(const QString& text) {
  // Empty text stays empty, so no tooltip shows.
  if (text.isEmpty()) return text;
  // Escaping makes markup characters show literally; white-space:pre keeps spaces and line breaks
  // and stops wrapping.
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

SpecialNSButton::SpecialNSButton(const Rect& frame, QWidget* parent) : QAbstractButton(parent) {
  setText(QString());
  setFocusPolicy(Qt::NoFocus);
  // Without a parent there is no height to flip against, so the frame is used as given.
  if (parent) setGeometry(FrameInParent(frame, parent->height()));
  else setGeometry(int(frame.x), int(frame.y), int(frame.width), int(frame.height));
}

void SpecialNSButton::setForImage(const QImage& image, Rect src, Rect dst) {
  foreImage_ = image;
  foreSrcRect_ = src;
  foreDstRect_ = dst;
}

void SpecialNSButton::setForeHoverImage(const QImage& image) { hoverForeImage_ = image; }

void SpecialNSButton::setDisableImage(const QImage& image) { disableForeImage_ = image; }

void SpecialNSButton::setHoverAndPushImage(const QImage& hover, const QImage& push, Rect src, Rect dst) {
  hoverImage_ = hover;
  pushImage_ = push;
  hoverSrcRect_ = src;
  hoverDstRect_ = dst;
}

void SpecialNSButton::setIsHover(bool on) {
  isHover_ = on;
  update();
}

void SpecialNSButton::setSelected(bool on) {
  isSelected_ = on;
  update();
}

bool SpecialNSButton::tracking() const {
  const QWidget* w = window();
  return w && w->isActiveWindow();
}

void SpecialNSButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  if (tracking()) setIsHover(true);
}

void SpecialNSButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  if (tracking()) setIsHover(false);
}

std::vector<ButtonLayer> SpecialNSButton::paintPlan() const {
  // Only whether each look exists goes to the plan, which decides from this and the state which
  // layers are drawn and in what order.
  ButtonLooks looks{!foreImage_.isNull(),  !hoverForeImage_.isNull(), !disableForeImage_.isNull(),
                    !hoverImage_.isNull(), !pushImage_.isNull(),      bkColorDraw_.has_value()};
  return ButtonPaintPlan(looks, ButtonState{isHover_, isSelected_, isDisabled_});
}

void SpecialNSButton::drawImage(QPainter& painter, const QImage& image, Rect src, Rect dst) const {
  // Source rectangles count from the image's bottom-left, destinations from
  // the button's; both are drawn upright.
  QRectF from(src.x, image.height() - src.y - src.height, src.width, src.height);
  // Both are flipped: a source {0, 0, 16, 16} in a 24-high image reads from y 8, and a destination
  // {4, 4, 16, 16} in a 24-high button draws at y 4.
  QRectF to(dst.x, height() - dst.y - dst.height, dst.width, dst.height);
  painter.drawImage(to, image, from);
}

void SpecialNSButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // The border is drawn first, so every layer paints over it.
  if (bordered_) {
    painter.setPen(QColor(150, 150, 150));
    painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
  }
  for (ButtonLayer layer : paintPlan()) {
    switch (layer) {
      case ButtonLayer::kDisableForeImage:
        drawImage(painter, disableForeImage_, foreSrcRect_, foreDstRect_);
        break;
      case ButtonLayer::kBackgroundColor:
        // The fill covers the whole button, the border included.
        painter.fillRect(rect(), *bkColorDraw_);
        break;
      case ButtonLayer::kPushImage:
        // The push and hover images share the hover rectangles, and the three foreground variants
        // share the foreground ones.
        drawImage(painter, pushImage_, hoverSrcRect_, hoverDstRect_);
        break;
      case ButtonLayer::kHoverImage:
        drawImage(painter, hoverImage_, hoverSrcRect_, hoverDstRect_);
        break;
      case ButtonLayer::kHoverForeImage:
        drawImage(painter, hoverForeImage_, foreSrcRect_, foreDstRect_);
        break;
      case ButtonLayer::kForeImage:
        drawImage(painter, foreImage_, foreSrcRect_, foreDstRect_);
        break;
    }
  }
}

}  // namespace snapwell
