// The annotation shapes of the editor: the shape record, the current shape
// that a drag fills, and the list of finished shapes with undo.
#ifndef SNAPWELL_CORE_EDITOR_SHAPES_H_
#define SNAPWELL_CORE_EDITOR_SHAPES_H_

#include <string>
#include <vector>

#include "Snapwell/core/capture_param.h"
#include "Snapwell/core/geometry.h"

namespace snapwell {

enum : int {
  SHAPE_TYPE_RECT = 1,
  SHAPE_TYPE_ELLIPSE = 2,
  SHAPE_TYPE_ARROW = 3,
  SHAPE_TYPE_BRUSH = 4,
  SHAPE_TYPE_GLITTER = 5,  // highlighter
  SHAPE_TYPE_MOSAIC = 6,
  SHAPE_TYPE_TEXT = 7,
  SHAPE_TYPE_NONE = 8,  // the current shape is empty
};

// What the colour bar chooses; the current shape keeps it from shape to shape
// and from session to session, and every finished shape copies it.
struct Pen {
  Color color{1, 0, 0, 1};  // red
  int size = 2;             // 1, 2 or 6
  int colorIndex = 0;       // palette index of the colour
  int textSize = 16;        // font size of the text tool, in points
  bool operator==(const Pen&) const = default;
};

// Text as the text box held it: the characters, with their size and colour
// (the family is always Arial).
struct ShapeText {
  std::string text;
  int pointSize = 0;
  Color color;
  bool operator==(const ShapeText&) const = default;
};

// One shape. Finished shapes are painted from this geometry alone.
struct DrawShape {
  int type = SHAPE_TYPE_NONE;
  Point startPoint;         // arrow: the tail; text: the box's lower-left corner + (4, 4)
  Point endPoint;           // arrow: the head
  Rect rect;                // rectangle, ellipse: bounds; arrow: spanned by its ends; text: where it is painted
  Rect textRect;            // text: the box's frame moved 5 points right
  Pen pen;
  ShapeText textString;     // text only
  std::vector<Point> path;  // freehand strokes: the points
  int brushCount() const { return static_cast<int>(path.size()); }
  bool operator==(const DrawShape&) const = default;
};

// The current shape and the finished shapes, oldest first.
class ShapeList {
 public:
  DrawShape& currShape() { return curr_; }
  const DrawShape& currShape() const { return curr_; }
  const std::vector<DrawShape>& shapes() const { return shapes_; }

  // Empties the current shape; its pen stays.
  void resetCurrPen();
  // Empties the current shape and drops every finished shape.
  void reset();
  // Appends p to the current freehand stroke; nothing while the current shape
  // has no type yet (the press that starts a stroke).
  void addBrushPoint(Point p);
  // Finishes the current shape. A freehand stroke of fewer than two points is
  // dropped: returns false then (the caller logs it); an empty shape adds
  // nothing and returns true.
  bool addNewShape();
  // Removes the newest finished shape; false when there is none.
  bool unDo();
  bool isHaveDrawed() const { return !shapes_.empty(); }

 private:
  DrawShape curr_;
  std::vector<DrawShape> shapes_;
};

}  // namespace snapwell

#endif  // SNAPWELL_CORE_EDITOR_SHAPES_H_
