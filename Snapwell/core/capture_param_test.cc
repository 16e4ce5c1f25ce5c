/*
 * Checks setCaptureParam, which applies one JSON command to a CaptureParam record and its
 * InterfaceTexts. The fixture keeps one record and one set of texts across several Apply calls, so
 * each test sees what earlier commands left behind. The tests cover colours read as 32-bit
 * patterns, the language chosen anew by each command's Ex, toolbar text split by its number of
 * parts, values that persist between commands, the save path kept only in local mode, values of
 * another type, and the length bound on interface texts.
 */
#include "Snapwell/core/capture_param.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace snapwell {
namespace {

// A text that is not valid JSON gives an empty object, since fromJson then returns a null document
// whose object() is empty.
QJsonObject Json(const char* text) { return QJsonDocument::fromJson(text).object(); }

// One process's record and texts, fed with commands in turn.
class CaptureParamTest : public ::testing::Test {
 protected:
  // serverMode is true unless a test passes false; only the DataSavePath test does.
  void Apply(const char* json, bool serverMode = true) {
    setCaptureParam(Json(json), serverMode, param_, texts_);
  }
  // at() throws on a missing key, so a test that names an unknown tooltip fails instead of reading
  // an empty text.
  std::string Tooltip(const char* key) { return texts_.tooltips.at(key); }

  // Google Test builds a fresh fixture for each test, so every test starts from these initial
  // values.
  CaptureParam param_ = CaptureParam::initDefaultValue();
  InterfaceTexts texts_ = InterfaceTexts::Initial();
};

// The expected colours put the lowest byte in red, the next in green and the third in blue, with
// alpha 1; for example 0x000080 gives red 128/255 and zero green and blue.
TEST(Int2NSColorTest, Table) {
  struct Case {
    int32_t value;
    Color want;
  } cases[] = {
      {255, {1, 0, 0, 1}},
      {65280, {0, 1, 0, 1}},
      {16711680, {0, 0, 1, 1}},
      {16777215, {1, 1, 1, 1}},
      {static_cast<int32_t>(0xFF0000FFu), {1, 0, 0, 1}},  // top byte ignored
      {0x000080, {128 / 255.0, 0, 0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(int2NSColor(c.value), c.want) << c.value;
}

// Each command is applied twice: replace(2, 10, ...) overwrites the ten letters of TrackColor that
// follow the opening brace and quote, so EditBorderColor is read the same way. The texts show
// leading-digit reading ("65280px" gives 65280) and truncation (16711680.9 gives blue).
TEST_F(CaptureParamTest, ColourKeysIgnoreTheTopByteHoweverItIsSent) {
  struct Case {
    const char* command;
    Color want;
  } cases[] = {
      {R"({"TrackColor":255})", {1, 0, 0, 1}},
      {R"({"TrackColor":65280})", {0, 1, 0, 1}},
      {R"({"TrackColor":16777215})", {1, 1, 1, 1}},
      {R"({"TrackColor":4278190335})", {1, 0, 0, 1}},    // 0xFF0000FF sent unsigned
      {R"({"TrackColor":-16776961})", {1, 0, 0, 1}},     // the same sent signed
      {R"({"TrackColor":"4278255360"})", {0, 1, 0, 1}},  // 0xFF00FF00 as a text
      {R"({"TrackColor":"65280px"})", {0, 1, 0, 1}},
      {R"({"TrackColor":16711680.9})", {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    Apply(c.command);
    EXPECT_EQ(param_.TrackColor, c.want) << c.command;
    Apply(std::string(c.command).replace(2, 10, "EditBorderColor").c_str());
    EXPECT_EQ(param_.EditBorderColor, c.want) << c.command;
  }
}

// EditBorderColor starts translucent (alpha 0.2), unlike the colours a command sets, which come
// out with alpha 1.
TEST_F(CaptureParamTest, InitialValues) {
  EXPECT_EQ(param_.Transparent, 255.0f);
  EXPECT_EQ(param_.nMosaicType, 1);
  EXPECT_EQ(param_.SetSaveName, "Marlowen截图_");
  EXPECT_EQ(param_.SetMagnifierLogoText[0], 'M');
  EXPECT_EQ(param_.EditBorderColor, (Color{0, 0, 1, 0.2}));
  EXPECT_FALSE(param_.SetToolbarText);
  EXPECT_EQ(texts_.startCaptureText, "开始截图");
}

// A null value counts as absent, so a later command with null keeps the colour and the
// transparency from the earlier one.
TEST_F(CaptureParamTest, ColoursAndTransparentKeepTheirLastValue) {
  Apply(R"({"TrackColor":65280,"EditBorderColor":"255","Transparent":128})");
  EXPECT_EQ(param_.TrackColor, (Color{0, 1, 0, 1}));
  EXPECT_EQ(param_.EditBorderColor, (Color{1, 0, 0, 1}));
  EXPECT_EQ(param_.Transparent, 128.0f);
  Apply(R"({"TrackColor":null})");
  EXPECT_EQ(param_.TrackColor, (Color{0, 1, 0, 1}));
  EXPECT_EQ(param_.Transparent, 128.0f);
}

// Ex of 1 or "1" selects English and any other value, or none, selects the other language, on each
// command. The default save name and logo text follow the language unless the command sets them
// itself, as "shot_" does here.
TEST_F(CaptureParamTest, LanguageFollowsEachCommand) {
  Apply(R"({"Ex":1})");
  EXPECT_TRUE(texts_.isEnglishUI);
  EXPECT_EQ(param_.SetSaveName, "Marlowen_");
  EXPECT_EQ(param_.SetMagnifierLogoText.rfind("Marlowen-", 0), 0u);
  EXPECT_EQ(Tooltip("rectangle"), "Rectangle");
  EXPECT_EQ(texts_.saveDirectoryText, "Please select the directory to save to");
  Apply("{}");
  EXPECT_FALSE(texts_.isEnglishUI);
  EXPECT_EQ(param_.SetSaveName, "Marlowen截图_");
  EXPECT_EQ(param_.SetMagnifierLogoText.rfind(" Marlowen截图  [", 0), 0u);
  EXPECT_EQ(Tooltip("finish_text"), "完成");
  Apply(R"({"Ex":"1","SetSaveName":"shot_"})");
  EXPECT_TRUE(texts_.isEnglishUI);
  EXPECT_EQ(param_.SetSaveName, "shot_");
  Apply(R"({"Ex":2})");
  EXPECT_FALSE(texts_.isEnglishUI);
}

// k17 fills the twelve tooltips, then the start text, the title, both prompts and the directory
// text, in that order. k12 has twelve parts only because of its empty last one, so it replaces the
// tooltips and leaves the other texts as they were. k11 matches neither count, so every text falls
// back to the defaults of the command's language.
TEST_F(CaptureParamTest, ToolbarTextByNumberOfParts) {
  const char* k17 = R"({"SetToolbarText":"a0|a1|a2|a3|a4|a5|a6|a7|a8|a9|a10|a11|start|title|p1|p2|dir"})";
  const char* k12 = R"({"SetToolbarText":"b0|b1|b2|b3|b4|b5|b6|b7|b8|b9|b10|"})";
  const char* k11 = R"({"Ex":1,"SetToolbarText":"c0|c1|c2|c3|c4|c5|c6|c7|c8|c9|c10"})";

  Apply(k17);
  EXPECT_EQ(Tooltip("rectangle"), "a0");
  EXPECT_EQ(Tooltip("finish_text"), "a11");
  EXPECT_EQ(texts_.startCaptureText, "start");
  EXPECT_EQ(texts_.promptText1, "p1");
  EXPECT_EQ(texts_.promptText2, "p2");
  EXPECT_EQ(texts_.saveDirectoryText, "dir");

  Apply(k12);  // the empty last part counts
  EXPECT_EQ(Tooltip("rectangle"), "b0");
  EXPECT_EQ(Tooltip("finish_text"), "");
  EXPECT_EQ(texts_.startCaptureText, "start");
  EXPECT_EQ(texts_.saveDirectoryText, "dir");

  Apply(k11);
  EXPECT_EQ(Tooltip("rectangle"), "Rectangle");
  EXPECT_EQ(texts_.startCaptureText, "Start Capture");
  EXPECT_EQ(texts_.promptText2, "then click the button to start capture...");
  // The record keeps the raw toolbar text even when its number of parts leaves the interface texts
  // at their defaults.
  EXPECT_EQ(param_.SetToolbarText, "c0|c1|c2|c3|c4|c5|c6|c7|c8|c9|c10");

  Apply("{}");  // absent: defaults of the command's language; the record keeps its text
  EXPECT_EQ(Tooltip("exit"), "结束截图");
  EXPECT_EQ(texts_.promptText1, "请先调整窗口将需要截图的区域显示出来，");
  EXPECT_EQ(param_.SetToolbarText, "c0|c1|c2|c3|c4|c5|c6|c7|c8|c9|c10");
}

// The second command names none of these keys, so every value must survive it; "20" is read from
// its leading digits and 300.7 is truncated to 300.
TEST_F(CaptureParamTest, IntegersKeepTheLastCommandsValues) {
  Apply(R"({"AutoCaptureFlag":1,"x":10,"y":"20","Width":300.7,"Height":200,"MosaicType":3,
            "HideCurrentWindow":1,"Pensize":4,"DrawType":2,"DefaultPath":"/tmp","MoreInfo":"m",
            "SetWatermarkPictureTypeEx":"p","SetWatermarkTextTypeEx":"t",
            "SetWatermarkPicturePath":"/w","SetWatermarkTextValue":"v"})");
  Apply(R"({"Ex":1})");
  EXPECT_EQ(param_.autoCaptureFlag, 1);
  EXPECT_EQ(param_.xPos, 10);
  EXPECT_EQ(param_.yPos, 20);
  EXPECT_EQ(param_.nWidth, 300);
  EXPECT_EQ(param_.nHeight, 200);
  EXPECT_EQ(param_.nMosaicType, 3);
  EXPECT_EQ(param_.hideCurrentWindow, 1);
  EXPECT_EQ(param_.Pensize, 4);
  EXPECT_EQ(param_.DrawType, 2);
  EXPECT_EQ(param_.strDefaultPath, "/tmp");
  EXPECT_EQ(param_.MoreInfo, "m");
  EXPECT_EQ(param_.SetWatermarkPictureType, "p");
  EXPECT_EQ(param_.SetWatermarkTextType, "t");
  EXPECT_EQ(param_.SetWatermarkPicturePath, "/w");
  EXPECT_EQ(param_.SetWatermarkTextValue, "v");
}

// The same command sets the save path only when it is applied outside server mode.
TEST_F(CaptureParamTest, DataSavePathOnlyInLocalMode) {
  Apply(R"({"DataSavePath":"/tmp/r.json"})", /*serverMode=*/true);
  EXPECT_EQ(texts_.savePath, "");
  Apply(R"({"DataSavePath":"/tmp/r.json"})", /*serverMode=*/false);
  EXPECT_EQ(texts_.savePath, "/tmp/r.json");
}

// A text that should be a number reads as 0, so "red" gives opaque black and an object for x gives
// 0. Keys that expect texts ignore a number or an array and keep their initial values.
TEST_F(CaptureParamTest, ValuesOfAnotherTypeDoNotStopIt) {
  Apply(R"({"SetSaveName":5,"SetToolbarText":["a"],"x":{"a":1},"TrackColor":"red"})");
  EXPECT_EQ(param_.SetSaveName, "Marlowen截图_");
  EXPECT_FALSE(param_.SetToolbarText);
  EXPECT_EQ(param_.xPos, 0);
  EXPECT_EQ(param_.TrackColor, (Color{0, 0, 0, 1}));
}

// Every text must come out cut to the bound. A multibyte character counts as one unit, since "字"
// repeated bound times is kept whole, and a 1 MiB text is cut just as a short one would be.
TEST_F(CaptureParamTest, InterfaceTextsAreCutToTheirBound) {
  auto repeated = [](std::string_view unit, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  const size_t bound = kMaxInterfaceTextLength;
  struct Case {
    std::string text;
    std::string kept;
  } cases[] = {
      {repeated("字", bound), repeated("字", bound)},
      {repeated("字", bound + 1), repeated("字", bound)},
      {repeated("ab", 512 * 1024), repeated("ab", bound / 2)},  // 1 MiB
  };
  for (const Case& c : cases) {
    const QString text = QString::fromStdString(c.text);
    QStringList parts;
    // Seventeen parts set every interface text: the tooltips, the start text, the title, both
    // prompts and the directory text.
    for (int i = 0; i < 17; ++i) parts << text;
    QJsonObject command{{"SetSaveName", text}, {"SetMagnifierLogoText", text}, {"SetToolbarText", parts.join('|')}};
    setCaptureParam(command, true, param_, texts_);
    EXPECT_EQ(param_.SetSaveName, c.kept);
    EXPECT_EQ(param_.SetMagnifierLogoText, c.kept);
    for (std::string_view key : gl_tooltipKeys) EXPECT_EQ(texts_.tooltips.at(std::string(key)), c.kept) << key;
    for (const std::string* t : {&texts_.startCaptureText, &texts_.promptText1, &texts_.promptText2,
                                 &texts_.saveDirectoryText}) {
      EXPECT_EQ(*t, c.kept);
    }
  }
}

}  // namespace
}  // namespace snapwell
