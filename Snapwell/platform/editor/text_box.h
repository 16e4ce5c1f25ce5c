// The text tool's box: plain text without frame or background that grows
// from its top-left corner with its text, up to a maximum size. It never
// scrolls: text past its edges is cut there, as the committed text is cut at
// the area's edges.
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

 protected:
  // The editor's own keys (undo) go on to the editor window.
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  // Back to the start of the text where something scrolled it.
  void keepStart();
  // Cuts the lines of the last change to kMaxTextBoxLineLength characters.
  void cutLongLines();
  // Sizes the box to its text from the document's layout, which keeps the
  // widest line and the line count as the text changes: the cost of a key
  // does not grow with the text.
  void fitText();

  QSize maxSize_;
  int changedFrom_ = 0;  // the last change's range of positions
  int changedTo_ = -1;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_TEXT_BOX_H_
