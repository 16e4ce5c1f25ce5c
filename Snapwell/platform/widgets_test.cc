// The drawn resources and the image button, rendered off screen.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "Snapwell/core/editor/bar_layout.h"
#include "Snapwell/core/editor/cursor_rule.h"
#include "Snapwell/platform/bundle_images.h"
#include "Snapwell/platform/editor/special_button.h"

namespace snapwell {
namespace {

TEST(BundleImagesTest, EveryNamedImageLoadsAtItsSize) {
  struct Want {
    std::string name;
    int width, height;
  };
  std::vector<Want> wants = {{"close", 20, 20}, {"close_h", 20, 20}, {"color_selected", 16, 16},
                             {"logo", 24, 24}};
  for (const BarButtonSpec& b : kToolbarButtons) {
    for (const char* name : {b.image, b.hoverImage, b.disableImage}) {
      if (name) wants.push_back({name, int(b.src.width), int(b.src.height)});
    }
  }
  for (const BarButtonSpec& b : kPenSizeButtons) {
    wants.push_back({b.image, int(b.src.width), int(b.src.height)});
    wants.push_back({b.hoverImage, int(b.src.width), int(b.src.height)});
  }
  for (const PaletteEntry& p : kPalette) wants.push_back({p.image, 12, 12});
  for (const CursorImage& c : kEditorCursorImages) {
    // Hot spots lie in the middle of their images.
    wants.push_back({c.image, 2 * c.hotX + 1, 2 * c.hotY + 1});
  }
  EXPECT_EQ(wants.size(), 50u);
  int files = QDir(":/images").entryList().size();
  EXPECT_EQ(files, 50);
  for (const Want& w : wants) {
    QImage image = BundleImage(w.name);
    ASSERT_FALSE(image.isNull()) << w.name;
    EXPECT_EQ(image.size(), QSize(w.width, w.height)) << w.name;
  }
  // Names are case-sensitive.
  EXPECT_TRUE(BundleImage("rectangle").isNull());
  EXPECT_TRUE(BundleImage("../images/Rectangle").isNull());
}

QImage Solid(QColor color, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

// A palette-like button: a 12 x 12 foreground at (2, 2) in 16 x 16, over a
// background colour and a full-size push and hover image.
std::unique_ptr<SpecialNSButton> PaletteLike() {
  auto b = std::make_unique<SpecialNSButton>(Rect{0, 0, 16, 16}, nullptr);
  b->setBordered(false);
  b->setBkDrawColor(Qt::black);
  b->setForImage(Solid(Qt::red, 12), Rect{0, 0, 12, 12}, Rect{2, 2, 12, 12});
  b->setForeHoverImage(Solid(Qt::green, 12));
  b->setHoverAndPushImage(Solid(Qt::blue, 16), Solid(Qt::yellow, 16), Rect{0, 0, 16, 16},
                          Rect{0, 0, 16, 16});
  return b;
}

QRgb Pixel(SpecialNSButton& b, int x, int y) { return b.grab().toImage().pixel(x, y); }

TEST(SpecialNSButtonTest, DrawsItsLayers) {
  auto b = PaletteLike();
  // Normal: the background colour around the foreground.
  EXPECT_EQ(Pixel(*b, 0, 0), QColor(Qt::black).rgb());
  EXPECT_EQ(Pixel(*b, 8, 8), QColor(Qt::red).rgb());
  // Hovered: hover image around the hover foreground.
  b->setIsHover(true);
  EXPECT_EQ(Pixel(*b, 0, 0), QColor(Qt::blue).rgb());
  EXPECT_EQ(Pixel(*b, 8, 8), QColor(Qt::green).rgb());
  // Selected and hovered: the push image.
  b->setSelected(true);
  EXPECT_EQ(Pixel(*b, 0, 0), QColor(Qt::yellow).rgb());
  EXPECT_EQ(Pixel(*b, 8, 8), QColor(Qt::green).rgb());
  // The disabled look with its image: that image only.
  b->setDisableImage(Solid(Qt::gray, 12));
  b->setDisabledLook(true);
  QImage shot = b->grab().toImage();
  EXPECT_EQ(shot.pixel(8, 8), QColor(Qt::gray).rgb());
  EXPECT_NE(shot.pixel(0, 0), QColor(Qt::yellow).rgb());
  EXPECT_NE(shot.pixel(0, 0), QColor(Qt::black).rgb());
}

TEST(SpecialNSButtonTest, DisabledLookStillClicks) {
  auto b = PaletteLike();
  b->setDisabledLook(true);
  int clicks = 0;
  QObject::connect(b.get(), &QAbstractButton::clicked, [&clicks] { ++clicks; });
  b->click();
  EXPECT_EQ(clicks, 1);
}

TEST(PlainToolTipTest, MarkupIsShownAsText) {
  EXPECT_EQ(PlainToolTip(""), "");
  QString tip = PlainToolTip("<b>Save</b> & go");
  EXPECT_TRUE(tip.contains("&lt;b&gt;Save&lt;/b&gt; &amp; go")) << tip.toStdString();
}

}  // namespace
}  // namespace snapwell

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
