// The text tool's box with much text in it: the cost of one key (a character
// typed and taken back) and of one repaint of the open box (the session
// repaints it ten times a second), by the length in characters of the text
// entered, in lines of 60 or in one line (line length 0). Runs on Qt's
// offscreen platform.
#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>
#include <benchmark/benchmark.h>

#include "Snapwell/platform/editor/text_box.h"

namespace {

using snapwell::Pen;
using snapwell::TextBox;

QString Lines(int64_t characters, int64_t lineLength) {
  QString text;
  text.reserve(characters);
  for (int64_t i = 0; i < characters; ++i) {
    const bool lineEnd = lineLength > 0 && i % lineLength == lineLength - 1;
    text += lineEnd ? QChar('\n') : QChar(char16_t('a' + i % 26));
  }
  return text;
}

// An open box on a 1920 x 1080 window, 400 x 300 at most, holding the text
// with the cursor at its end.
struct OpenBox {
  QWidget window;
  TextBox* box;

  OpenBox(int64_t characters, int64_t lineLength) : box(new TextBox(&window)) {
    window.resize(1920, 1080);
    window.show();
    Pen pen;
    pen.textSize = 16;
    box->open(QRect(100, 100, 60, 30), QSize(400, 300), pen);
    box->insertPlainText(Lines(characters, lineLength));
    QApplication::processEvents();
  }

  void key(int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(box, &press);
  }
};

void BM_TextBoxKey(benchmark::State& state) {
  OpenBox open(state.range(0), state.range(1));
  for (auto _ : state) {
    open.key(Qt::Key_X, "x");
    open.key(Qt::Key_Backspace, QString());
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TextBoxKey)->ArgsProduct({{1000, 10000, 100000}, {60, 0}})->Unit(benchmark::kMicrosecond);

void BM_TextBoxRepaint(benchmark::State& state) {
  OpenBox open(state.range(0), state.range(1));
  for (auto _ : state) open.box->viewport()->repaint();
}
BENCHMARK(BM_TextBoxRepaint)->ArgsProduct({{1000, 10000, 100000}, {60, 0}})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
