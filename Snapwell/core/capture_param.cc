/*
 * Fills the process's capture-parameter record and its interface texts from a JSON command.
 * setCaptureParam reads most keys only when they are present, so a command changes just what it
 * names and the record keeps earlier commands' values. The caption, the save name, the tooltips
 * and the four interface texts instead fall back to the defaults of the command's language
 * whenever the command leaves them out. The toolbar text is one "|"-separated string whose parts
 * feed the tooltips and the interface texts, and shown texts pass through Bounded first.
 */
#include "Snapwell/core/capture_param.h"

#include <vector>

#include "Snapwell/core/command.h"
#include "common/strings.h"

namespace snapwell {

namespace {

constexpr std::string_view kWebDomain = "marlowen.example";

struct TooltipDefault {
  std::string_view english;
  std::string_view chinese;
};

// Entry i holds the defaults for gl_tooltipKeys[i], so both arrays must keep the same order; the
// second "Finish" belongs to finish_text.
constexpr std::array<TooltipDefault, 12> kTooltipDefaults = {{
    {"Rectangle", "矩形工具"},
    {"Circle", "椭圆工具"},
    {"Arrow", "箭头工具"},
    {"Brush", "画刷工具"},
    {"Glitter", "荧光笔工具"},
    {"Mosaic", "马赛克工具"},
    {"Text", "文字工具"},
    {"Undo", "撤销"},
    {"Save", "保存"},
    {"Exit", "结束截图"},
    {"Finish", "完成截图"},
    {"Finish", "完成"},
}};

// The four interface texts: start button, two prompt lines, save message.
struct InterfaceDefaults {
  std::string_view startCapture, prompt1, prompt2, saveDirectory;
};
constexpr InterfaceDefaults kEnglishTexts = {
    "Start Capture", "Please adjust the window to show the area,",
    "then click the button to start capture...", "Please select the directory to save to"};
constexpr InterfaceDefaults kChineseTexts = {"开始截图", "请先调整窗口将需要截图的区域显示出来，",
                                             "再点击截图按钮开始截图...", "请选择要保存到的目录"};

void SetInterfaceTexts(InterfaceTexts& t, const InterfaceDefaults& d) {
  t.startCaptureText = d.startCapture;
  t.promptText1 = d.prompt1;
  t.promptText2 = d.prompt2;
  t.saveDirectoryText = d.saveDirectory;
}

// An absent key also yields nullopt, since value() then returns an undefined value, which is not a
// string.
std::optional<std::string> Text(const QJsonObject& command, const char* key) {
  QJsonValue v = command.value(QLatin1String(key));
  // Only texts are taken; a value of another type counts as absent.
  if (!v.isString()) return std::nullopt;
  return v.toString().toStdString();
}

// The text cut after kMaxInterfaceTextLength characters (UTF-8 sequences).
std::string Bounded(std::string text) {
  // A byte starts a character unless it is a UTF-8 continuation byte (10xxxxxx), so the cut falls
  // before character 257 and never splits a sequence; 300 ASCII bytes become 256.
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts && ++characters > kMaxInterfaceTextLength) {
      text.resize(i);
      break;
    }
  }
  return text;
}

// A missing key leaves the field as it was.
void SetIfPresent(const QJsonObject& command, const char* key, int32_t& field) {
  if (Has(command, key)) field = ReadInt(command.value(QLatin1String(key)));
}

}  // namespace

const std::array<std::string_view, 12> gl_tooltipKeys = {
    "rectangle", "circle", "arrow", "brush", "glitter", "mosaic",
    "text",      "undo",   "save",  "exit",  "finish",  "finish_text"};

const std::string_view gl_windowTitleText = "Vantrel";
const std::string_view gl_logoTooltipText = "Vantrel";

Color int2NSColor(int32_t value) {
  // Taken as unsigned so the shifts are well defined: 0x00302010 gives red 16/255, green 32/255
  // and blue 48/255; the high byte is dropped.
  uint32_t v = static_cast<uint32_t>(value);
  return Color{(v & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, ((v >> 16) & 0xFF) / 255.0, 1.0};
}

std::string DefaultSaveName(bool english) { return english ? "Marlowen_" : "Marlowen截图_"; }

std::string DefaultMagnifierLogoText(bool english) {
  if (english) return "Marlowen-" + std::string(kWebDomain);
  return " Marlowen截图  [" + std::string(kWebDomain) + "]";
}

CaptureParam CaptureParam::initDefaultValue() {
  CaptureParam p;
  p.TrackColor = Color{1.0, 59 / 255.0, 48 / 255.0, 1.0};  // the system red
  p.EditBorderColor = Color{0, 0, 1, 0.2};
  p.SetSaveName = DefaultSaveName(false);
  // The Chinese default caption begins with a space, which only this initial record drops; the
  // fallback in setCaptureParam keeps it.
  p.SetMagnifierLogoText = DefaultMagnifierLogoText(false).substr(1);
  return p;
}

InterfaceTexts InterfaceTexts::Initial() {
  InterfaceTexts t;
  SetInterfaceTexts(t, kChineseTexts);
  return t;
}

void setCaptureParam(const QJsonObject& command, bool serverMode, CaptureParam& p,
                     InterfaceTexts& t) {
  // The result path is taken only outside server mode.
  if (!serverMode) {
    if (auto path = Text(command, "DataSavePath")) t.savePath = *path;
  }

  // Set on every command, so a missing "Ex" or any value but 1 switches back to Chinese.
  t.isEnglishUI = Has(command, "Ex") && ReadInt(command.value("Ex")) == 1;
  const bool english = t.isEnglishUI;

  SetIfPresent(command, "Pensize", p.Pensize);
  SetIfPresent(command, "DrawType", p.DrawType);
  if (Has(command, "Transparent")) p.Transparent = static_cast<float>(ReadInt(command.value("Transparent")));
  if (Has(command, "TrackColor")) p.TrackColor = int2NSColor(ReadInt32Bits(command.value("TrackColor")));
  if (Has(command, "EditBorderColor")) {
    p.EditBorderColor = int2NSColor(ReadInt32Bits(command.value("EditBorderColor")));
  }

  auto saveName = Text(command, "SetSaveName");
  auto toolbarText = Text(command, "SetToolbarText");
  auto logoText = Text(command, "SetMagnifierLogoText");
  if (saveName) p.SetSaveName = Bounded(*saveName);
  if (toolbarText) p.SetToolbarText = *toolbarText;
  if (logoText) p.SetMagnifierLogoText = Bounded(*logoText);
  if (auto v = Text(command, "SetWatermarkPictureTypeEx")) p.SetWatermarkPictureType = *v;
  if (auto v = Text(command, "SetWatermarkTextTypeEx")) p.SetWatermarkTextType = *v;

  // Stays 0 without a toolbar text, which sends the tooltips and the four texts back to their
  // defaults below.
  size_t partCount = 0;
  if (toolbarText) {
    std::vector<std::string> parts = strings::Split(*toolbarText, '|');
    partCount = parts.size();
    // With 12 to 16 parts only the tooltips change, and the four interface texts keep their
    // earlier values.
    if (partCount >= 12) {
      for (size_t i = 0; i < 12; ++i) t.tooltips[std::string(gl_tooltipKeys[i])] = Bounded(std::move(parts[i]));
    }
    // Parts 12 and 14 to 16 give the button, the two prompt lines and the save-panel message; part
    // 13 is not read.
    if (partCount >= 17) {
      t.startCaptureText = Bounded(std::move(parts[12]));
      t.promptText1 = Bounded(std::move(parts[14]));
      t.promptText2 = Bounded(std::move(parts[15]));
      t.saveDirectoryText = Bounded(std::move(parts[16]));
    }
  }
  // Defaults follow the language this command chose, not the previous command's values.
  if (!logoText) p.SetMagnifierLogoText = DefaultMagnifierLogoText(english);
  if (!saveName) p.SetSaveName = DefaultSaveName(english);
  // Fewer than 12 parts resets every tooltip and all four texts, even ones an earlier command set.
  if (partCount < 12) {
    for (size_t i = 0; i < 12; ++i) {
      const TooltipDefault& d = kTooltipDefaults[i];
      t.tooltips[std::string(gl_tooltipKeys[i])] = english ? d.english : d.chinese;
    }
    SetInterfaceTexts(t, english ? kEnglishTexts : kChineseTexts);
  }

  if (auto v = Text(command, "SetWatermarkPicturePath")) p.SetWatermarkPicturePath = *v;
  if (auto v = Text(command, "SetWatermarkTextValue")) p.SetWatermarkTextValue = *v;
  if (auto v = Text(command, "MoreInfo")) p.MoreInfo = *v;
  if (auto v = Text(command, "DefaultPath")) p.strDefaultPath = *v;
  SetIfPresent(command, "MosaicType", p.nMosaicType);
  // The mode and the rectangle come last; AutoCaptureArea reads them.
  SetIfPresent(command, "AutoCaptureFlag", p.autoCaptureFlag);
  SetIfPresent(command, "HideCurrentWindow", p.hideCurrentWindow);
  SetIfPresent(command, "x", p.xPos);
  SetIfPresent(command, "y", p.yPos);
  SetIfPresent(command, "Width", p.nWidth);
  SetIfPresent(command, "Height", p.nHeight);
}

}  // namespace snapwell
