// The editor's nine cursors, made once from the bundle's cursor images with
// their hot spots, and the setting of the one the rule table chooses.
#ifndef SNAPWELL_PLATFORM_EDITOR_EDITOR_CURSORS_H_
#define SNAPWELL_PLATFORM_EDITOR_EDITOR_CURSORS_H_

#include <map>

#include <QCursor>

#include "Snapwell/core/editor/cursor_rule.h"

class QWidget;

namespace snapwell {

class EditorCursors {
 public:
  EditorCursors();

  // Makes the chosen cursor the widget's cursor; kKeep leaves it as it is.
  void apply(QWidget* widget, EditorCursor cursor) const;
  // Chooses by the rule table and applies.
  void onSetCursor(QWidget* widget, const CursorQuery& query) const { apply(widget, ChooseCursor(query)); }

 private:
  std::map<EditorCursor, QCursor> cursors_;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_EDITOR_CURSORS_H_
