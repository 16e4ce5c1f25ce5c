/*
 * Tests frame recognition, percent decoding, the fixed echo reply and integer reading, mostly as
 * tables of inputs and expected results.
 */
#include "Snapwell/core/command.h"

#include <climits>

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace snapwell {
namespace {

// text is compared only for cases that are commands.
struct RecognizeCase {
  const char* name;
  std::string payload;
  bool isCommand;
  std::string text;  // decoded text of a command
};

// Every payload loses its first character before decoding. With "%" as that character, what
// remains decodes but is not a JSON object. "NUL first" leaves nothing after the cut, "cut at NUL"
// never decodes the bad "%ZZ" that follows the NUL, and "multibyte first character" drops both
// bytes of é.
TEST(RecognizeCommandTest, Table) {
  const RecognizeCase cases[] = {
      {"one character", "x", false, ""},
      {"empty", "", false, ""},
      {"bad percent", "x%7B%2G%7D", false, ""},
      {"percent at the end", "x%7B%7D%4", false, ""},
      {"invalid UTF-8 encoded", "x%7B%22a%22%3A%22%C3%28%22%7D", false, ""},
      {"invalid UTF-8 raw", "x{\"a\":\"\xff\"}", false, ""},
      {"echo request", "x%7B%22command%22%3A%22echo%22%7D", false, ""},
      {"capture command", "x%7B%22command%22%3A%22CaptureCommand%22%7D", true,
       "{\"command\":\"CaptureCommand\"}"},
      {"empty object", "x%7B%7D", true, "{}"},
      {"command of another type", "x%7B%22command%22%3A5%7D", true, "{\"command\":5}"},
      {"array", "x%5B%5D", false, ""},
      {"not JSON", "xhello", false, ""},
      {"unencoded object", "x{\"AutoCaptureFlag\":2}", true, "{\"AutoCaptureFlag\":2}"},
      {"plus stays", "x%7B%22a%22%3A%221+2%22%7D", true, "{\"a\":\"1+2\"}"},
      {"cut at NUL", std::string("x%7B%7D\0%ZZ", 10), true, "{}"},
      {"NUL first", std::string("\0x%7B%7D", 8), false, ""},
      {"multibyte first character", "\xc3\xa9%7B%7D", true, "{}"},
      {"percent sign as the dropped character", "%7B%7D", false, ""},
  };
  for (const RecognizeCase& c : cases) {
    auto got = RecognizeCommand(c.payload);
    EXPECT_EQ(got.has_value(), c.isCommand) << c.name;
    if (got && c.isCommand) {
      EXPECT_EQ(got->text, c.text) << c.name;
    }
  }
}

// The object keeps each value's JSON type, so "Ex" stays a text and the integer readers decide how
// to read it.
TEST(RecognizeCommandTest, KeepsTheObject) {
  auto got = RecognizeCommand("1%7B%22x%22%3A10%2C%22Ex%22%3A%221%22%7D");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->object.value("x").toInt(), 10);
  EXPECT_EQ(got->object.value("Ex").toString(), "1");
}

// A "+" stays as it is, and malformed escapes and invalid UTF-8 give nothing, while a valid
// four-byte sequence passes.
TEST(DecodeStringTest, Table) {
  EXPECT_EQ(decodeString("%41%62c"), "Abc");
  EXPECT_EQ(decodeString("%e4%b8%ad"), "中");
  EXPECT_EQ(decodeString("a+b c"), "a+b c");
  EXPECT_EQ(decodeString(""), "");
  EXPECT_EQ(decodeString("%"), std::nullopt);
  EXPECT_EQ(decodeString("%e4%b8"), std::nullopt);       // cut sequence
  EXPECT_EQ(decodeString("%c0%af"), std::nullopt);       // overlong "/"
  EXPECT_EQ(decodeString("%ed%a0%80"), std::nullopt);    // surrogate
  EXPECT_EQ(decodeString("%f4%90%80%80"), std::nullopt); // past U+10FFFF
  EXPECT_EQ(decodeString("%f0%9f%98%80"), "\xf0\x9f\x98\x80");
}

// The reply is the character '1' followed by 157 bytes of JSON with eleven keys.
TEST(EchoReplyTest, IsTheFixedText) {
  ASSERT_EQ(kEchoReply.size(), 158u);
  ASSERT_EQ(kEchoReply[0], '1');
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray(kEchoReply.substr(1).data(), 157));
  ASSERT_TRUE(doc.isObject());
  QJsonObject o = doc.object();
  EXPECT_EQ(o.size(), 11);
  EXPECT_EQ(o.value("command").toString(), "echo");
  // Its "Content" is the echo request that it answers.
  std::string content = o.value("Content").toString().toStdString();
  EXPECT_FALSE(RecognizeCommand("1" + content));
  EXPECT_EQ(decodeString(content), "{\"command\":\"echo\"}");
}

// A text is read by its leading digits only, so "px15" gives 0, and a text beyond the 32-bit range
// saturates just as a number does.
TEST(ReadIntTest, Table) {
  struct Case {
    QJsonValue value;
    int32_t want;
  } cases[] = {
      {QJsonValue(12), 12},
      {QJsonValue(3.9), 3},
      {QJsonValue(-3.9), -3},
      {QJsonValue(1e20), INT_MAX},
      {QJsonValue(-1e20), INT_MIN},
      {QJsonValue("15px"), 15},
      {QJsonValue(" -8"), -8},
      {QJsonValue("+7"), 7},
      {QJsonValue("px15"), 0},
      {QJsonValue(""), 0},
      {QJsonValue("99999999999999999999"), INT_MAX},
      {QJsonValue(true), 0},  // a boolean is neither a number nor a text
      {QJsonValue(false), 0},
      {QJsonValue(QJsonValue::Null), 0},
      {QJsonValue(QJsonArray{1}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadInt(c.value), c.want) << c.value.toVariant().toString().toStdString();
  EXPECT_EQ(ReadInt32Bits(QJsonValue(true)), 0);
  // A present boolean reads as 0 and does not fall back to 5.
  EXPECT_EQ(IntOr(QJsonObject{{"AutoCaptureFlag", true}}, "AutoCaptureFlag", 5), 0);
}

}  // namespace
}  // namespace snapwell
