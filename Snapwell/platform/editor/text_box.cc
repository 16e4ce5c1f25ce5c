/*
 * Wraps a plain-text editor as the canvas's text box: transparent, unwrapped and without scroll
 * bars, hidden until open places it, applies the pen's font and colour and gives it the focus.
 * Each edit records the changed character range. cutLongLines then trims over-long lines in that
 * range, and fitText sizes the box to the text between its minimum and the size given to open. Any
 * scroll is reset so the text always shows from its start.
 */
#include "Snapwell/platform/editor/text_box.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>

#include "Snapwell/core/editor/text_box.h"
#include "Snapwell/platform/editor/painting.h"

namespace snapwell {

TextBox::TextBox(QWidget* parent) : QPlainTextEdit(parent) {
  setFrameShape(QFrame::NoFrame);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAttribute(Qt::WA_TranslucentBackground);
  viewport()->setAutoFillBackground(false);
  setStyleSheet("QPlainTextEdit { background: transparent; }");
  setMinimumSize(int(kTextBoxWidth), int(kTextBoxHeight));
  // Text 5 points right of the box's left edge and from its top edge, where
  // the committed text shape paints it.
  document()->setDocumentMargin(0);
  // The 5-point left margin is matched by the 5 added to the width in fitText.
  setViewportMargins(5, 0, 0, 0);
  setGeometry(0, 0, int(kTextBoxWidth), int(kTextBoxHeight));
  hide();
  connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
    // A negative end marks nothing pending, so the first change starts a fresh range and later
    // ones widen it: a change at 3 adding 2, then one at 10 adding 1, gives 3 to 11.
    changedFrom_ = changedTo_ < 0 ? position : std::min(changedFrom_, position);
    changedTo_ = std::max(changedTo_, position + added);
  });
  // Slots run in connection order, so lines are cut before fitText measures the text.
  connect(this, &QPlainTextEdit::textChanged, this, &TextBox::cutLongLines);
  connect(this, &QPlainTextEdit::textChanged, this, &TextBox::fitText);
  // Keeping the cursor in view scrolls; the box shows its text from the start
  // instead. Typing is put back at once, anything else (a drag, the wheel)
  // right after.
  for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
    // Queued, so the reset runs after the scroll that caused it has finished.
    connect(bar, &QScrollBar::valueChanged, this, &TextBox::keepStart, Qt::QueuedConnection);
  }
  connect(this, &QPlainTextEdit::updateRequest, this, &TextBox::keepStart, Qt::QueuedConnection);
}

void TextBox::keepStart() {
  for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
    if (bar->value() != 0) bar->setValue(0);
  }
}

void TextBox::cutLongLines() {
  // Nothing has changed since the last cut.
  if (changedTo_ < 0) return;
  const QTextBlock last = document()->findBlock(changedTo_);
  QTextBlock block = document()->findBlock(changedFrom_);
  // Cleared before cutting, since each removal is itself an edit that records a new range and runs
  // this again.
  changedTo_ = -1;
  for (; block.isValid(); block = block.next()) {
    // A block's length counts its separator, so "abc" has length 4 and text length 3.
    const int length = block.length() - 1;  // without its line break
    if (length > kMaxTextBoxLineLength) {
      QTextCursor cut(block);
      // Keeps the first kMaxTextBoxLineLength characters and selects the rest of the line for
      // removal.
      cut.setPosition(block.position() + kMaxTextBoxLineLength);
      cut.setPosition(block.position() + length, QTextCursor::KeepAnchor);
      cut.removeSelectedText();
    }
    // Stops at the block that holds the end of the changed range.
    if (block == last) break;
  }
}

void TextBox::keyPressEvent(QKeyEvent* event) {
  // Ignored, Ctrl+Z goes to the parent widget instead of undoing typing in the box.
  if (event->key() == Qt::Key_Z && (event->modifiers() & Qt::ControlModifier)) {
    event->ignore();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
  keepStart();
}

void TextBox::inputMethodEvent(QInputMethodEvent* event) {
  QPlainTextEdit::inputMethodEvent(event);
  keepStart();
}

void TextBox::insertFromMimeData(const QMimeData* source) {
  QPlainTextEdit::insertFromMimeData(source);
  keepStart();
}

void TextBox::open(const QRect& frame, QSize maxSize, const Pen& pen) {
  // The maximum is never below the minimum, so the bound in fitText cannot shrink the box under
  // it.
  maxSize_ = maxSize.expandedTo(minimumSize());
  // Cleared before applyPen, so fitText sizes an empty box for the new font.
  setPlainText(QString());
  applyPen(pen);
  setGeometry(frame);
  show();
  raise();
  setFocus(Qt::OtherFocusReason);
}

void TextBox::applyPen(const Pen& pen) {
  QFont font("Arial");
  font.setPixelSize(pen.textSize > 0 ? pen.textSize : 12);
  setFont(font);
  QPalette p = palette();
  p.setColor(QPalette::Text, ToQColor(pen.color));
  setPalette(p);
  fitText();
}

void TextBox::fitText() {
  const QFontMetrics metrics(font());
  const QSizeF text = document()->documentLayout()->documentSize();
  // The width is the text plus the 5-point margin plus two average characters of room; text 40.2
  // wide with 7-point characters gives 41 + 5 + 14 = 60, and 3 lines at an advance of 14 give 44.
  QSize want(int(std::ceil(text.width())) + 5 + metrics.averageCharWidth() * 2,
             int(document()->blockCount() * TextLineAdvance(font())) + 2);
  want = want.expandedTo(minimumSize());
  // An invalid maximum leaves the size unbounded above.
  if (maxSize_.isValid()) want = want.boundedTo(maxSize_);
  // Resizes only when the size actually changes.
  if (want != size()) resize(want);
}

}  // namespace snapwell
