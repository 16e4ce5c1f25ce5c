/*
 * Checks the shape list's stroke, finish and undo rules and the text box's frame, growth limit,
 * committed shape and title parsing.
 */
#include "Snapwell/core/editor/shapes.h"

#include <gtest/gtest.h>

#include "Snapwell/core/editor/text_box.h"

namespace snapwell {
namespace {

TEST(ShapeListTest, StrokeStartsAtTheFirstDragAndNeedsTwoPoints) {
  ShapeList list;
  list.addBrushPoint({1, 1});  // the press: no type yet
  EXPECT_EQ(list.currShape().brushCount(), 0);
  // addBrushPoint records only once a type is set, so the next point is the first one kept.
  list.currShape().type = SHAPE_TYPE_BRUSH;
  list.addBrushPoint({2, 2});
  EXPECT_FALSE(list.addNewShape());  // one point: dropped
  EXPECT_FALSE(list.isHaveDrawed());
  // A dropped stroke also clears the type, so the next stroke must set it again.
  EXPECT_EQ(list.currShape().type, SHAPE_TYPE_NONE);

  list.currShape().type = SHAPE_TYPE_MOSAIC;
  list.addBrushPoint({2, 2});
  list.addBrushPoint({3, 4});
  EXPECT_TRUE(list.addNewShape());
  ASSERT_EQ(list.shapes().size(), 1u);
  EXPECT_EQ(list.shapes()[0].path, (std::vector<Point>{{2, 2}, {3, 4}}));
  EXPECT_EQ(list.currShape().brushCount(), 0);
}

TEST(ShapeListTest, EmptyShapeAddsNothingAndZeroSizedShapesAreKept) {
  ShapeList list;
  EXPECT_TRUE(list.addNewShape());
  EXPECT_FALSE(list.isHaveDrawed());
  // None of these is freehand, so each is kept although its rect is empty.
  for (int type : {SHAPE_TYPE_RECT, SHAPE_TYPE_ELLIPSE, SHAPE_TYPE_ARROW}) {
    list.currShape().type = type;
    EXPECT_TRUE(list.addNewShape());
  }
  EXPECT_EQ(list.shapes().size(), 3u);
}

TEST(ShapeListTest, FinishedShapesCopyThePenAndUndoRemovesTheNewest) {
  ShapeList list;
  list.currShape().pen.color = Color{0, 1, 0, 1};
  list.currShape().pen.size = 6;
  list.currShape().type = SHAPE_TYPE_RECT;
  list.currShape().rect = Rect{1, 2, 3, 4};
  list.addNewShape();
  list.currShape().pen.color = Color{0, 0, 1, 1};  // a later colour choice
  list.currShape().type = SHAPE_TYPE_ELLIPSE;
  list.addNewShape();
  ASSERT_EQ(list.shapes().size(), 2u);
  EXPECT_EQ(list.shapes()[0].pen.color, (Color{0, 1, 0, 1}));
  EXPECT_EQ(list.shapes()[0].rect, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(list.currShape().pen.size, 6);  // the pen stays with the current shape

  EXPECT_TRUE(list.unDo());
  ASSERT_EQ(list.shapes().size(), 1u);
  EXPECT_EQ(list.shapes()[0].type, SHAPE_TYPE_RECT);
  EXPECT_TRUE(list.unDo());
  EXPECT_FALSE(list.unDo());
  EXPECT_FALSE(list.isHaveDrawed());
}

TEST(TextBoxTest, FrameMaxSizeAndCommittedShape) {
  const Rect frame = TextBoxFrame(Point{100, 200});
  // The press at y 200 gives a bottom edge at 200 - 20 = 180 and the least size 60 x 30.
  EXPECT_EQ(frame, (Rect{100, 180, 60, 30}));
  // Width 50 + 300 - 100 = 250, height 180 + 30 - 40 = 170.
  EXPECT_EQ(TextBoxMaxSize(frame, Rect{50, 40, 300, 400}), (Size{250, 170}));
  // Never below the box's least size.
  EXPECT_EQ(TextBoxMaxSize(frame, Rect{50, 190, 80, 400}), (Size{60, 30}));

  Pen pen;
  pen.textSize = 24;
  DrawShape s = TextShape(Rect{100, 180, 90, 45}, ShapeText{"hi", 24, pen.color}, pen);
  EXPECT_EQ(s.type, SHAPE_TYPE_TEXT);
  // The start point is the frame corner plus 4 on each axis; textRect and rect move 5 right.
  EXPECT_EQ(s.startPoint, (Point{104, 184}));
  EXPECT_EQ(s.textRect, (Rect{105, 180, 90, 45}));
  EXPECT_EQ(s.rect.x, 105);
  // The rect is as wide as the largest float, so the painted text is never wrapped.
  EXPECT_EQ(s.rect.width, 3.4028234663852886e38);
  EXPECT_EQ(s.textString.text, "hi");

  EXPECT_EQ(TextSizeFromTitle("16pt"), 16);
  // Parsing stops at the first non-digit, so trailing spaces do not matter.
  EXPECT_EQ(TextSizeFromTitle("12pt  "), 12);
  EXPECT_EQ(TextSizeFromTitle("pt"), 0);
}

}  // namespace
}  // namespace snapwell
