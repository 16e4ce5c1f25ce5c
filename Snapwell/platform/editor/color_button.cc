/*
 * Paints a flat button with a fill colour set by its owner and a one-point border whose colour
 * switches while the pointer is over it. Enter and leave events change the hover flag only while
 * the button's window is active, and each setter calls update() so the next paintEvent shows the
 * change.
 */
#include "Snapwell/platform/editor/color_button.h"

#include <QPainter>

#include "Snapwell/core/capture_param.h"
#include "Snapwell/core/editor/prepare_layout.h"

namespace snapwell {

QColor AsQColor(const Color& c) {
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

NSColorButton::NSColorButton(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::NoFocus); }

void NSColorButton::setBkColor(const QColor& color) {
  btnbkColor_ = color;
  update();
}

QColor NSColorButton::borderColor() const {
  return AsQColor(isHover_ ? kColorButtonHoverBorder : kColorButtonBorder);
}

void NSColorButton::setIsHover(bool hover) {
  isHover_ = hover;
  update();
}

void NSColorButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // While the window is inactive, crossings leave the flag as it was until setIsHover or a later
  // crossing in an active window changes it.
  if (!window()->isActiveWindow()) return;
  isHover_ = true;
  update();
}

void NSColorButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  if (!window()->isActiveWindow()) return;
  isHover_ = false;
  update();
}

void NSColorButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The title first (never read as rich text), then the fill over it.
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.drawText(rect(), Qt::AlignCenter, text());
  painter.fillRect(rect(), btnbkColor_);
  painter.setPen(QPen(borderColor(), 1));
  // Offsetting by half a point puts the border on the outermost pixels; a 40x20 button gets a
  // rectangle from (0.5, 0.5) to (39.5, 19.5).
  painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
}

}  // namespace snapwell
