// What the image button draws, layer by layer, for its images and states.
// Kept apart from the widget so the order of the layers is tested headless.
#ifndef SNAPWELL_CORE_EDITOR_IMAGE_BUTTON_PLAN_H_
#define SNAPWELL_CORE_EDITOR_IMAGE_BUTTON_PLAN_H_

#include <vector>

namespace snapwell {

// Which of its images and colours an image button holds.
struct ButtonLooks {
  bool foreImage = false;         // foreground, normal state
  bool hoverForeImage = false;    // foreground while hovered or selected
  bool disableForeImage = false;  // the only image of the disabled look
  bool hoverImage = false;        // background while hovered and not selected
  bool pushImage = false;         // background while selected
  bool bkColorDraw = false;       // colour filling the bounds under the images
};

// The three flags of the button's look.
struct ButtonState {
  bool isHover = false;
  bool isSelected = false;
  bool isDisabled = false;
};

// One drawing step, after the platform's own drawing of the button.
enum class ButtonLayer {
  kDisableForeImage,  // into the foreground rectangle
  kBackgroundColor,   // the whole bounds
  kPushImage,         // into the background rectangle
  kHoverImage,        // into the background rectangle
  kHoverForeImage,    // into the foreground rectangle
  kForeImage,         // into the foreground rectangle
};

// The layers to draw, bottom first: the disabled look alone when it is on
// and has its image; otherwise the background colour, the push image when
// selected or else the hover image when hovered, then the hover foreground
// (hovered or selected, when set) or else the normal foreground. Images that
// are not set are left out.
std::vector<ButtonLayer> ButtonPaintPlan(const ButtonLooks& looks, const ButtonState& state);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_EDITOR_IMAGE_BUTTON_PLAN_H_
