#include "Snapwell/core/editor/image_button_plan.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

using L = ButtonLayer;
using Plan = std::vector<ButtonLayer>;

constexpr ButtonLooks kAll{true, true, true, true, true, true};

// Every combination of hover, selected and disabled with every image set.
TEST(ButtonPaintPlanTest, EightStatesWithEveryImage) {
  struct Case {
    ButtonState state;
    Plan plan;
  } cases[] = {
      {{false, false, false}, {L::kBackgroundColor, L::kForeImage}},
      {{true, false, false}, {L::kBackgroundColor, L::kHoverImage, L::kHoverForeImage}},
      {{false, true, false}, {L::kBackgroundColor, L::kPushImage, L::kHoverForeImage}},
      {{true, true, false}, {L::kBackgroundColor, L::kPushImage, L::kHoverForeImage}},
      {{false, false, true}, {L::kDisableForeImage}},
      {{true, false, true}, {L::kDisableForeImage}},
      {{false, true, true}, {L::kDisableForeImage}},
      {{true, true, true}, {L::kDisableForeImage}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ButtonPaintPlan(kAll, c.state), c.plan)
        << c.state.isHover << c.state.isSelected << c.state.isDisabled;
  }
}

// Every combination again with only the foreground and the disabled look
// missing: a disabled look without its image draws like an enabled button.
TEST(ButtonPaintPlanTest, EightStatesWithoutDisableImage) {
  ButtonLooks looks = kAll;
  looks.disableForeImage = false;
  for (int bits = 0; bits < 8; ++bits) {
    ButtonState enabled{(bits & 1) != 0, (bits & 2) != 0, false};
    ButtonState disabled = enabled;
    disabled.isDisabled = (bits & 4) != 0;
    EXPECT_EQ(ButtonPaintPlan(looks, disabled), ButtonPaintPlan(kAll, enabled)) << bits;
  }
}

TEST(ButtonPaintPlanTest, MissingImagesAreLeftOut) {
  // Selected without a push image: no background image, also while hovered.
  ButtonLooks noPush = kAll;
  noPush.pushImage = false;
  EXPECT_EQ(ButtonPaintPlan(noPush, {true, true, false}), (Plan{L::kBackgroundColor, L::kHoverForeImage}));
  // Hovered or selected without a hover foreground: the normal foreground.
  ButtonLooks noHoverFore = kAll;
  noHoverFore.hoverForeImage = false;
  noHoverFore.bkColorDraw = false;
  EXPECT_EQ(ButtonPaintPlan(noHoverFore, {true, false, false}), (Plan{L::kHoverImage, L::kForeImage}));
  EXPECT_EQ(ButtonPaintPlan(noHoverFore, {false, true, false}), (Plan{L::kPushImage, L::kForeImage}));
  // Nothing set: nothing drawn.
  EXPECT_TRUE(ButtonPaintPlan(ButtonLooks{}, {true, true, true}).empty());
  // Only a foreground image (a toolbar icon without hover art).
  EXPECT_EQ(ButtonPaintPlan(ButtonLooks{.foreImage = true}, {true, false, false}), (Plan{L::kForeImage}));
}

}  // namespace
}  // namespace snapwell
