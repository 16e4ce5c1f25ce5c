/*
 * Keeps the current shape and the finished list: points go into the current shape, addNewShape
 * copies it with its pen into the list and empties it, and unDo pops the newest.
 */
#include "Snapwell/core/editor/shapes.h"

namespace snapwell {

namespace {

bool IsFreehand(int type) {
  return type == SHAPE_TYPE_BRUSH || type == SHAPE_TYPE_GLITTER || type == SHAPE_TYPE_MOSAIC;
}

}  // namespace

void ShapeList::resetCurrPen() {
  curr_.path.clear();
  curr_.type = SHAPE_TYPE_NONE;
  curr_.rect = Rect{};
}

void ShapeList::reset() {
  resetCurrPen();
  shapes_.clear();
}

void ShapeList::addBrushPoint(Point p) {
  if (curr_.type == SHAPE_TYPE_NONE) return;
  curr_.path.push_back(p);
}

bool ShapeList::addNewShape() {
  if (curr_.type == SHAPE_TYPE_NONE) return true;
  // Only freehand types need a path; other shapes are kept even with an empty rect.
  if (IsFreehand(curr_.type) && curr_.brushCount() <= 1) {
    resetCurrPen();
    return false;
  }
  shapes_.push_back(curr_);
  resetCurrPen();
  return true;
}

bool ShapeList::unDo() {
  if (shapes_.empty()) return false;
  shapes_.pop_back();
  return true;
}

}  // namespace snapwell
