// A flat button: its title under a fill colour and a one-point border that
// lights up while the pointer is over it. It also holds the editor's current
// colour.
#ifndef SNAPWELL_PLATFORM_EDITOR_COLOR_BUTTON_H_
#define SNAPWELL_PLATFORM_EDITOR_COLOR_BUTTON_H_

#include <QAbstractButton>
#include <QColor>
#include <QFont>

namespace snapwell {

class NSColorButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit NSColorButton(QWidget* parent);

  void setBkColor(const QColor& color);
  QColor getBkColor() const { return btnbkColor_; }
  bool isHover() const { return isHover_; }
  // Sets the hovered look (the window clears it when it shows again, as the
  // pointer may have left while it was hidden).
  void setIsHover(bool hover);
  // The current border colour.
  QColor borderColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QColor btnbkColor_;
  bool isHover_ = false;
};

// A colour with components from 0 to 1 as a Qt colour.
struct Color;
QColor AsQColor(const Color& color);

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_COLOR_BUTTON_H_
