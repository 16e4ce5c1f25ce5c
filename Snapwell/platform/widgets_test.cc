// The drawn resources and the image button, rendered off screen.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "common/logger/logger.h"

#include "Snapwell/core/editor/bar_layout.h"
#include "Snapwell/core/editor/cursor_rule.h"
#include "Snapwell/core/editor/text_box.h"
#include "Snapwell/platform/bundle_images.h"
#include "Snapwell/platform/editor/special_button.h"
#include "Snapwell/platform/editor/text_box.h"
#include "Snapwell/platform/editor/tool_bars.h"

namespace snapwell {
namespace {

// Builds the list of every image name the bars and cursors use, with the size each must load at.
// Toolbar buttons add up to three names each, skipping a null hover or disable image. Pen-size
// buttons always add two, and palette entries add one at 12 x 12 each.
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
  // A cursor whose hot spot is (7, 7) must therefore be 15 x 15.
  for (const CursorImage& c : kEditorCursorImages) {
    // Hot spots lie in the middle of their images.
    wants.push_back({c.image, 2 * c.hotX + 1, 2 * c.hotY + 1});
  }
  // Comparing the list's length with the number of files in the resource directory catches an
  // image that no spec names, as long as no name appears twice in the list.
  EXPECT_EQ(wants.size(), 50u);
  int files = QDir(":/images").entryList().size();
  EXPECT_EQ(files, 50);
  for (const Want& w : wants) {
    QImage image = BundleImage(w.name);
    // ASSERT stops at the first image that fails to load, so the size check never reads a null
    // image; the name goes into the failure message.
    ASSERT_FALSE(image.isNull()) << w.name;
    EXPECT_EQ(image.size(), QSize(w.width, w.height)) << w.name;
  }
  // Names are case-sensitive.
  EXPECT_TRUE(BundleImage("rectangle").isNull());
  // A path with a parent-directory step must not load an image either.
  EXPECT_TRUE(BundleImage("../images/Rectangle").isNull());
}

// Each editor cursor must come out as a bitmap cursor with the hot spot from its own table entry.
TEST(BundleImagesTest, CursorsCarryTheirHotSpots) {
  for (const CursorImage& c : kEditorCursorImages) {
    QCursor cursor = BundleCursor(c.image, c.hotX, c.hotY);
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor) << c.image;
    EXPECT_EQ(cursor.hotSpot(), QPoint(c.hotX, c.hotY)) << c.image;
  }
  // This name gives the plain arrow shape rather than a bitmap cursor.
  EXPECT_EQ(BundleCursor("cursor_none", 1, 1).shape(), Qt::ArrowCursor);
}

// A square of one colour, so each layer of the button can be recognised by the colour it leaves in
// a pixel.
QImage Solid(QColor color, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

// A palette-like button: a 12 x 12 foreground at (2, 2) in 16 x 16, over a
// background colour and a full-size push and hover image.
std::unique_ptr<SpecialNSButton> PaletteLike() {
  // With no parent, grab() renders the button on its own; with the border off, the background
  // colour reaches the corner pixel.
  auto b = std::make_unique<SpecialNSButton>(Rect{0, 0, 16, 16}, nullptr);
  b->setBordered(false);
  b->setBkDrawColor(Qt::black);
  // The foreground covers pixels 2 to 13, so (8, 8) samples it and (0, 0) samples only what lies
  // behind it.
  b->setForImage(Solid(Qt::red, 12), Rect{0, 0, 12, 12}, Rect{2, 2, 12, 12});
  b->setForeHoverImage(Solid(Qt::green, 12));
  b->setHoverAndPushImage(Solid(Qt::blue, 16), Solid(Qt::yellow, 16), Rect{0, 0, 16, 16},
                          Rect{0, 0, 16, 16});
  return b;
}

// Renders the whole button again on each call, so a pixel always reflects the states set just
// before.
QRgb Pixel(SpecialNSButton& b, int x, int y) { return b.grab().toImage().pixel(x, y); }

// The states build on each other: hover stays on when selected is set, so the third pair of checks
// is the selected-and-hovered case.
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
  // Only inequalities are checked at the corner: the disabled look must hide both the push image
  // and the background colour, whatever it draws there.
  EXPECT_NE(shot.pixel(0, 0), QColor(Qt::yellow).rgb());
  EXPECT_NE(shot.pixel(0, 0), QColor(Qt::black).rgb());
}

// A button that only looks disabled must still emit clicked once for each click().
TEST(SpecialNSButtonTest, DisabledLookStillClicks) {
  auto b = PaletteLike();
  b->setDisabledLook(true);
  int clicks = 0;
  QObject::connect(b.get(), &QAbstractButton::clicked, [&clicks] { ++clicks; });
  b->click();
  EXPECT_EQ(clicks, 1);
}

// An empty tip stays empty, and markup comes back escaped, so the tags show as literal text
// instead of bold.
TEST(PlainToolTipTest, MarkupIsShownAsText) {
  EXPECT_EQ(PlainToolTip(""), "");
  QString tip = PlainToolTip("<b>Save</b> & go");
  EXPECT_TRUE(tip.contains("&lt;b&gt;Save&lt;/b&gt; &amp; go")) << tip.toStdString();
}


// A host that records what the bars ask of the editor.
class FakeHost : public ToolBarsHost {
 public:
  // Each override records its call in a public field that the tests read afterwards.
  void appendText() override { ++commits; }
  void hideTextBox() override { ++textBoxHides; }
  int captureState() const override { return state; }
  void chooseToolState(int s) override { state = s; }
  Rect captureArea() const override { return area; }
  double screenHeight() const override { return height; }
  const std::map<std::string, std::string>& tooltips() const override { return tips; }
  float transparent() const override { return 128; }
  void setPenSize(int size) override { penSize = size; }
  void setPenColor(const QColor& color, int index) override {
    penColor = color;
    colorIndex = index;
  }
  void setTextSize(int size) override { textSize = size; }
  void onUndo() override { actions.push_back("undo"); }
  void onSave() override { actions.push_back("save"); }
  void onCancel() override { actions.push_back("cancel"); }
  void onOK() override { actions.push_back("finish"); }
  bool haveShapes() const override { return false; }
  void raiseTextBox() override {}
  CursorQuery cursorQuery(Point) const override { return CursorQuery{}; }

  // BarsFixture overwrites height and area with its own arguments.
  int state = 2;
  double height = 900;
  Rect area{100, 300, 500, 200};
  // Only two keys exist, so buttons with no key here, save among them, get an empty tooltip; the
  // rectangle tip holds markup to test escaping.
  std::map<std::string, std::string> tips{{"rectangle", "<b>Rect</b>"}, {"undo", "Undo"}};
  // colorIndex starts at -1, so a click on palette entry 0 would still show up as a change.
  int commits = 0, textBoxHides = 0, penSize = 0, colorIndex = -1, textSize = 0;
  QColor penColor;
  std::vector<std::string> actions;
};

// window is declared before bars, so bars, whose widgets live in window, is destroyed first.
struct BarsFixture {
  // An editor window of that size, the area (y up) fixed in it.
  explicit BarsFixture(QSize size = QSize(1440, 900), Rect area = Rect{100, 300, 500, 200}) {
    window.resize(size);
    // The host is handed to ToolBars, which owns it from then on; the raw host pointer stays valid
    // as long as bars lives.
    auto owned = std::make_unique<FakeHost>();
    owned->height = size.height();
    owned->area = area;
    host = owned.get();
    bars = std::make_unique<ToolBars>(&window, std::move(owned));
    // This call alone is what shows the toolbar; the first test checks its effects straight after
    // construction.
    bars->areaFixed();
  }
  QWidget window;
  FakeHost* host;
  std::unique_ptr<ToolBars> bars;
};

// Qt geometry of a frame given with y up in the 900-high window.
QRect Up(Rect r) { return FrameInParent(r, 900); }

TEST(ToolBarsTest, FixingAnAreaShowsTheToolbarBesideIt) {
  BarsFixture f;
  EXPECT_TRUE(f.bars->isToolbarShown());
  EXPECT_FALSE(f.bars->isColorbarShown());
  EXPECT_EQ(f.bars->toolbarRect(), (Rect{213, 261, 384, 36}));
  EXPECT_EQ(f.bars->toolbar()->geometry(), Up(Rect{213, 261, 384, 36}));
  EXPECT_TRUE(f.bars->contains({213, 261}));
  // The toolbar runs from y 261 and is 36 high, so y 297 is just outside it: contains excludes the
  // far edge.
  EXPECT_FALSE(f.bars->contains({213, 297}));
  // The pen size is set when the bars are built, without any click.
  EXPECT_EQ(f.host->penSize, 2);  // the middle pen size is the default
  EXPECT_TRUE(f.bars->button(BarAction::kMid)->isSelected());
  EXPECT_EQ(f.bars->fontSizeButton()->title(), "16pt");
  EXPECT_EQ(f.bars->fontSizeButton()->indexOfSelectedItem(), 3);
  // Undo looks disabled without shapes, and still clicks.
  EXPECT_TRUE(f.bars->button(BarAction::kUndo)->isDisabledLook());
  // The host records each action in order, so the expected list also checks that every click
  // reached the matching handler.
  for (BarAction a : {BarAction::kUndo, BarAction::kSave, BarAction::kCancel, BarAction::kFinish}) {
    f.bars->button(a)->click();
  }
  EXPECT_EQ(f.host->actions, (std::vector<std::string>{"undo", "save", "cancel", "finish"}));
  // Tooltips from the command, as plain text; a key without text has none.
  EXPECT_EQ(f.bars->button(BarAction::kRect)->toolTip(), PlainToolTip("<b>Rect</b>"));
  EXPECT_EQ(f.bars->button(BarAction::kSave)->toolTip(), "");
}

TEST(ToolBarsTest, ChoosingToolsPlacesTheColourBar) {
  BarsFixture f;
  // The rectangle tool commits pending text first, which is why commits goes up by one.
  f.bars->button(BarAction::kRect)->click();
  EXPECT_EQ(f.host->state, 11);
  EXPECT_EQ(f.host->commits, 1);
  EXPECT_TRUE(f.bars->button(BarAction::kRect)->isSelected());
  EXPECT_TRUE(f.bars->isColorbarShown());
  EXPECT_EQ(f.bars->colorbarRect(), (Rect{213, 222, 312, 36}));

  f.bars->button(BarAction::kMosaic)->click();
  EXPECT_EQ(f.host->state, 8);
  EXPECT_FALSE(f.bars->button(BarAction::kRect)->isSelected());
  // The mosaic tool gets a narrower colour bar that starts further right.
  EXPECT_EQ(f.bars->colorbarRect(), (Rect{301, 222, 135, 36}));
  EXPECT_EQ(f.bars->colorbar()->width(), 135);

  // The text tool: no commit, the pull-down instead of the pen sizes.
  const int commits = f.host->commits;
  // Choosing the text tool commits nothing and swaps the pen-size buttons for the font-size
  // pull-down.
  f.bars->button(BarAction::kText)->click();
  EXPECT_EQ(f.host->commits, commits);
  EXPECT_EQ(f.host->state, 5);
  EXPECT_FALSE(f.bars->fontSizeButton()->isHidden());
  EXPECT_TRUE(f.bars->button(BarAction::kMid)->isHidden());
  EXPECT_EQ(f.bars->colorbarRect(), (Rect{213, 222, 312, 36}));

  // hideBars clears both bars, their hit area and the selected tool together.
  f.bars->hideBars();
  EXPECT_FALSE(f.bars->isToolbarShown());
  EXPECT_FALSE(f.bars->isColorbarShown());
  EXPECT_FALSE(f.bars->contains({213, 261}));
  EXPECT_FALSE(f.bars->button(BarAction::kText)->isSelected());
}

TEST(ToolBarsTest, PenSizeColourAndFontSize) {
  BarsFixture f;
  f.bars->button(BarAction::kBig)->click();
  EXPECT_EQ(f.host->penSize, 6);
  EXPECT_FALSE(f.bars->button(BarAction::kMid)->isSelected());
  EXPECT_TRUE(f.bars->button(BarAction::kBig)->isSelected());

  QList<SpecialNSButton*> palette;
  // Palette buttons are told apart from the colour bar's other SpecialNSButtons by their "tag"
  // property.
  for (auto* b : f.bars->colorbar()->findChildren<SpecialNSButton*>()) {
    if (b->property("tag").isValid()) palette.push_back(b);
  }
  ASSERT_EQ(palette.size(), 7);
  palette[2]->click();
  EXPECT_EQ(f.host->colorIndex, 2);
  EXPECT_EQ(f.host->penColor, QColor(17, 129, 254));
  EXPECT_EQ(f.bars->currentColor(), QColor(17, 129, 254));
  EXPECT_TRUE(palette[2]->isSelected());
  EXPECT_FALSE(palette[0]->isSelected());

  f.bars->fontSizeButton()->choose(1);
  EXPECT_EQ(f.host->textSize, 12);
  // The title for index 1 is "12pt" followed by two spaces.
  EXPECT_EQ(f.bars->fontSizeButton()->title(), "12pt  ");
  f.bars->fontSizeButton()->choose(9);
  EXPECT_EQ(f.host->textSize, 48);
}

TEST(ToolBarsTest, FontSizeListHasTheBarsLookAndLeavesItsControlVisible) {
  // The editor over the whole screen, the colour bar near its bottom (y up
  // 122 to 158): the list has no room below the pull-down.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The window covers the whole screen, and the area sits so low that the font-size list cannot
  // open below its control.
  BarsFixture f(screen.size(), Rect{100, 200, 500, 300});
  f.window.move(screen.topLeft());
  f.window.show();
  f.bars->button(BarAction::kText)->click();
  NSMyPopUpButton* control = f.bars->fontSizeButton();
  ASSERT_TRUE(control->isVisible());
  QRect list;
  QImage look;
  // The timer can only fire while click() runs an event loop for the list; it records the popup's
  // geometry and image, then closes it so click() returns.
  QTimer::singleShot(0, [&] {
    QWidget* popup = QApplication::activePopupWidget();
    // With no popup, look stays null and the ASSERT below fails.
    if (!popup) return;
    list = popup->geometry();
    look = popup->grab().toImage();
    popup->close();
  });
  control->click();
  ASSERT_FALSE(look.isNull());
  const QRect opener(control->mapToGlobal(QPoint(0, 0)), control->size());
  EXPECT_TRUE(screen.contains(list));
  EXPECT_FALSE(list.intersects(opener));
  // QRect's bottom() is inclusive, so this means the list ends directly above the control with no
  // gap.
  EXPECT_EQ(list.bottom() + 1, opener.top());
  // The bars' colour, with light text.
  EXPECT_EQ(look.pixelColor(look.width() - 4, look.height() / 2), QColor(24, 24, 24));
  int light = 0;
  for (int y = 0; y < look.height(); ++y) {
    // More than 20 pixels with lightness over 200 count as light text.
    for (int x = 0; x < look.width(); ++x) light += look.pixelColor(x, y).lightness() > 200;
  }
  EXPECT_GT(light, 20);
}

TEST(TextBoxTest, LinesPastTheirBoundAreCutAtTheirEnd) {
  QWidget window;
  window.resize(800, 600);
  auto* box = new TextBox(&window);
  box->open(QRect(10, 10, 60, 30), QSize(400, 300), Pen{});
  const std::string full(kMaxTextBoxLineLength, 'a');
  // The first line's "bcd" and the last line's "e" go past the bound and are cut, while the short
  // middle line is kept.
  box->insertPlainText(QString::fromStdString(full + "bcd\nshort\n" + full + "e"));
  EXPECT_EQ(box->text(), full + "\nshort\n" + full);
  // A key inside a full line stays; the line's last character goes.
  QTextCursor cursor(box->document());
  // Position 1 is just after the first 'a'.
  cursor.setPosition(1);
  box->setTextCursor(cursor);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, "q");
  QApplication::sendEvent(box, &key);
  // The q is inserted and the line's last 'a' drops, so the line stays at the bound: "a" + "q" +
  // the remaining N - 2 a's.
  EXPECT_EQ(box->text(), "aq" + full.substr(2) + "\nshort\n" + full);
}

// The logger is reset before the directory is read; the test then expects exactly one file, whose
// last line ends with the chosen index 6.
TEST(ToolBarsTest, FontSizeChoiceLogsItsIndexInDecimal) {
  BarsFixture f;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  logger::Path(dir.path().toStdString());
  f.bars->fontSizeButton()->choose(6);
  logger::internal::ResetForTesting();
  const QStringList files = QDir(dir.path()).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1);
  QFile file(dir.filePath(files[0]));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray log = file.readAll();
  EXPECT_TRUE(log.endsWith(" INFO  6\n")) << log.toStdString();
}

}  // namespace
}  // namespace snapwell

int main(int argc, char** argv) {
  // The platform plugin is chosen when QApplication is constructed, so the offscreen setting must
  // be in place before that.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
