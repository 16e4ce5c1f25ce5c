// The text tool's box: plain text without frame or background that grows
// from its top-left corner with its text, up to a maximum size.
#ifndef SNAPWELL_PLATFORM_EDITOR_TEXT_BOX_H_
#define SNAPWELL_PLATFORM_EDITOR_TEXT_BOX_H_

#include <QPlainTextEdit>
#include <QSize>

#include "Snapwell/core/editor/shapes.h"

namespace snapwell {

class TextBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TextBox(QWidget* parent);

  // Empties and shows the box at frame (Qt coordinates of its parent) with
  // the pen's font size and colour, and gives it the keyboard focus.
  void open(const QRect& frame, QSize maxSize, const Pen& pen);
  // A pen change while the box is open.
  void applyPen(const Pen& pen);
  std::string text() const { return toPlainText().toStdString(); }

 private:
  void fitText();

  QSize maxSize_;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_TEXT_BOX_H_
