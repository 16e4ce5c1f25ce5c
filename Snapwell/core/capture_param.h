// The capture parameters of the process and the interface texts.
#ifndef SNAPWELL_CORE_CAPTURE_PARAM_H_
#define SNAPWELL_CORE_CAPTURE_PARAM_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QJsonObject>

namespace snapwell {

// Capture modes, by CaptureParam::autoCaptureFlag.
enum : int {
  AUTO_CAPTURE_RECT = 1,
  AUTO_CAPTURE_FULLSCREEN = 2,
  AUTO_CAPTURE_PREPARE = 3,  // remainder modulo 10
};

// A colour with components from 0 to 1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const Color&) const = default;
};

// An integer colour 0x00BBGGRR (red in the low byte), alpha 1.
Color int2NSColor(int32_t value);

// The one parameter record of the process, filled from each command.
struct CaptureParam {
  int32_t CmdType = 0;
  int32_t IsGBK = 0;
  int32_t Pensize = 0;
  int32_t DrawType = 0;
  Color TrackColor;
  Color EditBorderColor;
  float Transparent = 255.0f;
  std::string SetSaveName;
  std::string SetMagnifierLogoText;
  std::optional<std::string> SetWatermarkPictureType;
  std::optional<std::string> SetWatermarkPicturePath;
  std::optional<std::string> SetWatermarkTextType;
  std::optional<std::string> SetWatermarkTextValue;
  std::optional<std::string> SetToolbarText;
  std::optional<std::string> MoreInfo;
  int32_t nMosaicType = 1;
  std::optional<std::string> strDefaultPath;
  int32_t hideCurrentWindow = 0;
  int32_t autoCaptureFlag = 0;
  int32_t xPos = 0;
  int32_t yPos = 0;
  int32_t nWidth = 0;
  int32_t nHeight = 0;

  // The record with its initial values.
  static CaptureParam initDefaultValue();
};

// The 12 tooltip keys of the toolbar, in order.
extern const std::array<std::string_view, 12> gl_tooltipKeys;

// Texts that never change.
extern const std::string_view gl_windowTitleText;
extern const std::string_view gl_logoTooltipText;

// Language-dependent texts and the other state a command sets besides the
// record.
struct InterfaceTexts {
  bool isEnglishUI = false;
  std::map<std::string, std::string> tooltips;
  std::string startCaptureText;
  std::string promptText1;
  std::string promptText2;
  std::string saveDirectoryText;
  std::string savePath;  // result-file path of local mode

  // The initial state: the four texts in Chinese, no tooltips yet.
  static InterfaceTexts Initial();
};

// The most characters a command may give a text that the interface shows
// (a tooltip, a prompt line, the start button's title, the save panel's
// message, the save name, the magnifier's caption); longer ones are cut
// there. Each is drawn while commands wait, and none needs more.
inline constexpr size_t kMaxInterfaceTextLength = 256;

// Default texts in one language.
std::string DefaultSaveName(bool english);
std::string DefaultMagnifierLogoText(bool english);

// Applies a command to the record and the texts, in the order and with the
// fallbacks of the capture parameters. serverMode decides whether
// "DataSavePath" is taken.
void setCaptureParam(const QJsonObject& command, bool serverMode, CaptureParam& param,
                     InterfaceTexts& texts);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_CAPTURE_PARAM_H_
