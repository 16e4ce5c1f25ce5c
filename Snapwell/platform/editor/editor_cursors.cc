/*
 * Builds the cursor table once, from the bundle's images and hot spots. It then sets a widget's
 * cursor by lookup, falling back to the arrow for a cursor missing from the table.
 */
#include "Snapwell/platform/editor/editor_cursors.h"

#include <QWidget>

#include "Snapwell/platform/bundle_images.h"

namespace snapwell {

EditorCursors::EditorCursors() {
  for (const CursorImage& c : kEditorCursorImages) cursors_[c.cursor] = BundleCursor(c.image, c.hotX, c.hotY);
}

void EditorCursors::apply(QWidget* widget, EditorCursor cursor) const {
  if (cursor == EditorCursor::kKeep) return;
  auto it = cursors_.find(cursor);
  if (it == cursors_.end()) {
    widget->setCursor(Qt::ArrowCursor);
    return;
  }
  widget->setCursor(it->second);
}

}  // namespace snapwell
