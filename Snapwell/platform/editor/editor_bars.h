// The seam between the editor window and its toolbar and colour bar.
//
// The bars are built once per process, the first time an area is fixed, and
// then placed next to the area; they tell the window which tool, pen size,
// colour and font size the user chose (CaptureWindow::selectTool and
// CaptureWindow::pen), and the window asks them where they are.
#ifndef SNAPWELL_PLATFORM_EDITOR_EDITOR_BARS_H_
#define SNAPWELL_PLATFORM_EDITOR_EDITOR_BARS_H_

#include "Snapwell/core/geometry.h"

namespace snapwell {

class EditorBars {
 public:
  virtual ~EditorBars() = default;

  // An area has just been fixed by a release: build the bars when not yet
  // built, place and show the toolbar next to the area without the colour bar,
  // select the default font size, hide the colour bar.
  virtual void areaFixed() = 0;
  // The area moved or changed size: the toolbar follows it (no colour bar).
  virtual void toolbarFollowArea() = 0;
  // Back to choosing, and at each reset: tool buttons deselected, both bars
  // hidden.
  virtual void hideBars() = 0;
  // Whether p (window points) lies on a shown bar.
  virtual bool contains(Point p) const = 0;
  // The undo button: not hovered, not selected, disabled while there is no
  // shape. Called once the button exists and after every change of shapes.
  virtual void setUndoEnabled(bool enabled) = 0;
  // Chooses the cursor for the pointer at p (window points).
  virtual void updateCursor(Point p) = 0;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_EDITOR_BARS_H_
