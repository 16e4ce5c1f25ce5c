/*
 * Lists, in paint order, the layers an image button draws for its looks and state. A disabled
 * button with a disabled image draws only that image. Otherwise an optional background comes
 * first, then a push or hover image, then one foreground.
 */
#include "Snapwell/core/editor/image_button_plan.h"

namespace snapwell {

std::vector<ButtonLayer> ButtonPaintPlan(const ButtonLooks& looks, const ButtonState& state) {
  std::vector<ButtonLayer> plan;
  // A disabled button without a disabled image is painted like any other.
  if (state.isDisabled && looks.disableForeImage) {
    plan.push_back(ButtonLayer::kDisableForeImage);
    return plan;
  }
  if (looks.bkColorDraw) plan.push_back(ButtonLayer::kBackgroundColor);
  // A selected button never falls back to the hover image.
  if (state.isSelected) {
    if (looks.pushImage) plan.push_back(ButtonLayer::kPushImage);
  } else if (state.isHover && looks.hoverImage) {
    plan.push_back(ButtonLayer::kHoverImage);
  }
  // Hover or selection asks for the hover foreground; without one, the plain foreground is used.
  const bool lit = state.isHover || state.isSelected;
  if (lit && looks.hoverForeImage) {
    plan.push_back(ButtonLayer::kHoverForeImage);
  } else if (looks.foreImage) {
    plan.push_back(ButtonLayer::kForeImage);
  }
  return plan;
}

}  // namespace snapwell
