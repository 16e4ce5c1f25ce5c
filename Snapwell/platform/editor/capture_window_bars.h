// The toolbar, colour bar and cursors of the editor window.
#ifndef SNAPWELL_PLATFORM_EDITOR_CAPTURE_WINDOW_BARS_H_
#define SNAPWELL_PLATFORM_EDITOR_CAPTURE_WINDOW_BARS_H_

#include <memory>

#include "Snapwell/platform/editor/editor_bars.h"

namespace snapwell {

class CaptureWindow;

// The bars of the window, wired to its editor, pen, text box and actions.
std::unique_ptr<EditorBars> MakeCaptureWindowBars(CaptureWindow* window);

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_CAPTURE_WINDOW_BARS_H_
