#include "Snapwell/platform/editor/text_box.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPalette>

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
  setViewportMargins(5, 0, 0, 0);
  setGeometry(0, 0, int(kTextBoxWidth), int(kTextBoxHeight));
  hide();
  connect(this, &QPlainTextEdit::textChanged, this, &TextBox::fitText);
}

void TextBox::open(const QRect& frame, QSize maxSize, const Pen& pen) {
  maxSize_ = maxSize.expandedTo(minimumSize());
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
  int width = 0;
  const QStringList lines = toPlainText().split('\n');
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  QSize want(width + 5 + metrics.averageCharWidth() * 2, int(lines.size()) * metrics.lineSpacing() + 2);
  want = want.expandedTo(minimumSize());
  if (maxSize_.isValid()) want = want.boundedTo(maxSize_);
  if (want != size()) resize(want);
}

}  // namespace snapwell
