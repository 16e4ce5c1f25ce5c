// The editor's canvas and shapes painted into images on Qt's offscreen
// platform, checked at known pixels.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "Snapwell/core/editor/editor.h"
#include "Snapwell/core/tools/arrow.h"
#include "Snapwell/platform/editor/editor_images.h"
#include "Snapwell/platform/editor/painting.h"

namespace snapwell {
namespace {

constexpr int W = 300, H = 200;
const QColor kScreen(200, 100, 50);

// The pixel whose lower-left corner is (x, y) in window points.
QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, H - 1 - y); }

::testing::AssertionResult Near(const QColor& got, const QColor& want, int tolerance = 2) {
  if (std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
      std::abs(got.blue() - want.blue()) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << got.red() << "," << got.green() << "," << got.blue()
                                       << " want " << want.red() << "," << want.green() << "," << want.blue();
}

QImage Filled(QColor color) {
  QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

class PaintTest : public ::testing::Test {
 protected:
  PaintTest() : origin(Filled(kScreen)), dark(Darkened(origin)) {
    param.SetMagnifierLogoText.clear();
    param.TrackColor = Color{0, 1, 0, 1};
    scene.W = W;
    scene.H = H;
    scene.originImage = &origin;
    scene.currentImage = &origin;
    scene.darkImage = &dark;
    scene.param = &param;
    scene.shapes = &shapes;
    scene.state = CAPTURE_STATE_SELECTED;
    scene.area = Rect{10, 20, 100, 50};
  }
  QImage Paint() {
    QImage canvas = Filled(Qt::white);
    QPainter painter(&canvas);
    PaintCanvas(painter, scene, memory);
    return canvas;
  }
  QImage PaintOne(const DrawShape& shape, const QBrush* mosaic = nullptr) {
    QImage canvas = Filled(Qt::white);
    QPainter painter(&canvas);
    PaintShape(painter, shape, ShapeContext{H, mosaic});
    return canvas;
  }

  QImage origin, dark;
  CaptureParam param = CaptureParam::initDefaultValue();
  std::vector<DrawShape> shapes;
  CanvasScene scene;
  MagnifierMemory memory;
};

TEST_F(PaintTest, DarkStripsAroundTheAreaAndTheOutline) {
  QImage canvas = Paint();
  const QColor darkened = dark.pixelColor(0, 0);
  EXPECT_TRUE(Near(darkened, QColor(134, 67, 34), 2));
  EXPECT_TRUE(Near(At(canvas, 50, 40), kScreen));       // inside
  EXPECT_TRUE(Near(At(canvas, 5, 40), darkened));       // left strip
  EXPECT_TRUE(Near(At(canvas, 200, 150), darkened));    // top strip
  EXPECT_TRUE(Near(At(canvas, 50, 10), darkened));      // bottom strip
  EXPECT_TRUE(Near(At(canvas, 150, 40), darkened));     // right strip
  EXPECT_TRUE(Near(At(canvas, 50, 70), QColor(0, 255, 0), 60));  // the outline on the top edge
  EXPECT_TRUE(Near(At(canvas, 109, 20), QColor(0, 255, 0), 60));  // lower-right handle
  EXPECT_TRUE(Near(At(canvas, 15, 84), QColor(0, 0, 0), 40));      // the size label box at (12, 78)
}

TEST_F(PaintTest, AreaOfWidthZeroDarkensTheWholeScreen) {
  scene.area = Rect{10, 20, 0, 0};  // setting such an area switches the handles off
  QImage canvas = Paint();
  for (Point p : {Point{1, 1}, Point{10, 20}, Point{150, 100}, Point{299, 199}}) {
    EXPECT_TRUE(Near(At(canvas, int(p.x), int(p.y)), dark.pixelColor(0, 0))) << p.x << "," << p.y;
  }
}

TEST_F(PaintTest, ShapesByType) {
  DrawShape rect;
  rect.type = SHAPE_TYPE_RECT;
  rect.rect = Rect{20, 20, 100, 60};
  rect.pen.color = Color{0, 0, 1, 1};
  rect.pen.size = 6;
  QImage image = PaintOne(rect);
  EXPECT_TRUE(Near(At(image, 20, 50), Qt::blue));     // left edge, 3 either side
  EXPECT_TRUE(Near(At(image, 22, 50), Qt::blue));
  EXPECT_TRUE(Near(At(image, 25, 50), Qt::white));    // inside, past the width
  EXPECT_TRUE(Near(At(image, 70, 79), Qt::blue));     // top edge

  DrawShape ellipse = rect;
  ellipse.type = SHAPE_TYPE_ELLIPSE;
  image = PaintOne(ellipse);
  EXPECT_TRUE(Near(At(image, 20, 50), Qt::blue));     // leftmost point
  EXPECT_TRUE(Near(At(image, 21, 22), Qt::white));    // the box's corner stays empty

  DrawShape arrow;
  arrow.type = SHAPE_TYPE_ARROW;
  arrow.startPoint = Point{20, 100};
  arrow.endPoint = Point{220, 100};
  arrow.pen.color = Color{1, 0, 0, 1};
  image = PaintOne(arrow);
  EXPECT_TRUE(Near(At(image, 200, 99), Qt::red));     // the head
  EXPECT_TRUE(Near(At(image, 200, 106), Qt::red));    // a barb: the head is 40 wide
  EXPECT_TRUE(Near(At(image, 100, 112), Qt::white));  // beside the shaft
  EXPECT_TRUE(Near(At(image, 230, 100), Qt::white));  // past the head

  DrawShape brush;
  brush.type = SHAPE_TYPE_BRUSH;
  brush.path = {Point{20, 50}, Point{200, 50}};
  brush.pen.color = Color{0, 0, 0, 1};
  brush.pen.size = 6;
  image = PaintOne(brush);
  EXPECT_TRUE(Near(At(image, 100, 50), Qt::black));
  EXPECT_TRUE(Near(At(image, 100, 47), Qt::black));
  EXPECT_TRUE(Near(At(image, 100, 54), Qt::white));
  EXPECT_TRUE(Near(At(image, 18, 50), Qt::white));    // butt cap

  DrawShape glitter = brush;
  glitter.type = SHAPE_TYPE_GLITTER;  // width 14 at half opacity
  image = PaintOne(glitter);
  EXPECT_TRUE(Near(At(image, 100, 55), QColor(127, 127, 127), 3));
  EXPECT_TRUE(Near(At(image, 100, 58), Qt::white));

  // Text: top-aligned in its rectangle, in the pen colour.
  DrawShape text;
  text.type = SHAPE_TYPE_TEXT;
  text.rect = Rect{20, 100, 3.4e38, 40};
  text.textString = ShapeText{"MMMM", 30, Color{0, 0, 1, 1}};
  image = PaintOne(text);
  int blue = 0, below = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (At(image, x, y).blue() > 200 && At(image, x, y).red() < 80) (y >= 100 && y < 140 ? blue : below)++;
    }
  }
  EXPECT_GT(blue, 100);
  EXPECT_EQ(below, 0);
}

TEST_F(PaintTest, MosaicStrokeShowsThePatternUnderIt) {
  QImage mosaic(W, H, QImage::Format_RGB32);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) mosaic.setPixelColor(x, y, (x / 4 + y / 4) % 2 ? Qt::black : Qt::yellow);
  }
  const QBrush pattern(mosaic);
  DrawShape s;
  s.type = SHAPE_TYPE_MOSAIC;
  s.path = {Point{20, 100}, Point{200, 100}};
  s.pen.size = 1;  // width 12
  QImage image = PaintOne(s, &pattern);
  for (Point p : {Point{50, 100}, Point{53, 97}, Point{120, 104}}) {
    const int qx = int(p.x), qy = H - 1 - int(p.y);
    EXPECT_EQ(image.pixelColor(qx, qy), mosaic.pixelColor(qx, qy)) << p.x << "," << p.y;
  }
  EXPECT_EQ(At(image, 100, 108), QColor(Qt::white));
  // Without a pattern: the pen colour.
  s.pen.color = Color{0, 1, 0, 1};
  EXPECT_TRUE(Near(At(PaintOne(s), 50, 100), Qt::green));
}

TEST_F(PaintTest, FinishedShapesArePaintedOldestFirst) {
  DrawShape rect;
  rect.type = SHAPE_TYPE_RECT;
  rect.rect = Rect{30, 30, 40, 20};
  rect.pen.color = Color{0, 0, 1, 1};
  DrawShape glitter;
  glitter.type = SHAPE_TYPE_GLITTER;
  glitter.path = {Point{20, 30}, Point{90, 30}};
  glitter.pen.color = Color{1, 1, 0, 1};
  shapes = {rect, glitter};
  QImage canvas = Paint();
  // The highlighter tints the rectangle's bottom edge: half blue, half yellow.
  EXPECT_TRUE(Near(At(canvas, 50, 30), QColor(127, 127, 127), 20));
}

TEST_F(PaintTest, MagnifierZoomsAndReadsThePointerColour) {
  // A distinct pixel where the pointer at (150, 40) reads: row H - 40 from the top.
  for (int x = 150; x <= 152; ++x) origin.setPixelColor(x, H - 40, QColor(10, 20, 30));
  QImage pixels = origin.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  scene.pixels = &pixels;
  scene.magnifier = true;
  scene.magnifierPoint = Point{150, 40};
  scene.area = Rect{0, 0, W, H};
  QImage canvas = Paint();
  EXPECT_EQ(memory.rgb, (std::array<uint8_t, 3>{10, 20, 30}));
  // The panel stands above the pointer at (155, 65), 132 high. The zoom copies
  // (133, 30, 35, 21) into (156, 109, 144, 88); in Qt's coordinates the
  // distinct pixels are columns 17 to 19 and row 11 of the source; column 19
  // lands at x 234.2 to 238.3 and y 49.1 to 53.3, beside the crosshair.
  EXPECT_TRUE(Near(canvas.pixelColor(236, 51), QColor(10, 20, 30), 3));
  EXPECT_TRUE(Near(canvas.pixelColor(166, 10), kScreen));            // zoomed screen
  EXPECT_TRUE(Near(At(canvas, 285, 105), QColor(0, 0, 0), 40));     // information field
  EXPECT_TRUE(Near(At(canvas, 100, 100), kScreen));                 // outside the panel
  // Without a buffer the last colour repeats.
  scene.pixels = nullptr;
  Paint();
  EXPECT_EQ(memory.rgb, (std::array<uint8_t, 3>{10, 20, 30}));
}

TEST_F(PaintTest, TheDarkImageIsTheScreenshotUnderBlackEverywhere) {
  // A screenshot as the grab gives it: opaque RGB.
  QImage shot(W, H, QImage::Format_RGB32);
  shot.fill(kScreen);
  shot.setPixelColor(7, 9, QColor(255, 255, 255));
  const QImage darkened = Darkened(shot);
  ASSERT_EQ(darkened.size(), shot.size());
  EXPECT_TRUE(Near(darkened.pixelColor(0, 0), QColor(134, 67, 34), 2));
  EXPECT_TRUE(Near(darkened.pixelColor(W - 1, H - 1), QColor(134, 67, 34), 2));
  EXPECT_TRUE(Near(darkened.pixelColor(7, 9), QColor(171, 171, 171), 2));
  EXPECT_EQ(darkened.pixelColor(150, 100).alpha(), 255);
}

TEST_F(PaintTest, MagnifierCaptionStaysInsideThePanel) {
  param = CaptureParam::initDefaultValue();  // the default caption
  scene.magnifier = true;
  scene.magnifierPoint = Point{100, 190};  // the panel: (105, 15, 144, 150)
  scene.area = Rect{0, 0, W, H};
  QImage canvas = Paint();
  // The caption's line, from 42 above the panel's bottom, inside it...
  int inside = 0;
  for (int y = 55; y < 72; ++y) {
    for (int x = 106; x < 249; ++x) inside += !Near(At(canvas, x, y), QColor(35, 17, 9), 30);
  }
  EXPECT_GT(inside, 20);
  // ...and nothing of it right of the panel.
  for (int y = 50; y < 75; ++y) {
    for (int x = 251; x < W - 3; ++x) ASSERT_TRUE(Near(At(canvas, x, y), kScreen)) << x << "," << y;
  }
}

}  // namespace
}  // namespace snapwell

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
