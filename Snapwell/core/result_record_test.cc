/*
 * Checks the result records through the public functions, mostly by parsing PrettyJson's output
 * with Qt's JSON parser so the text is read as real JSON. The cases cover the top-origin y,
 * truncation, the key sets of both forms, which types carry content, the clipping of ReportedArea,
 * and escaping.
 */
#include "Snapwell/core/result_record.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest.h>

namespace snapwell {
namespace {

// A parse error fails the test with the text shown but does not stop it; the caller then gets
// whatever object the document holds.
QJsonObject Parse(const std::string& text) {
  QJsonParseError err;
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << text;
  return doc.object();
}

TEST(ResultRecordTest, AreaIsReportedFromTheTop) {
  // A 300 x 200 area 20 points below the top of a 900-point screen.
  QJsonObject o = Parse(PrettyJson(ServerResultRecord(1, Rect{10, 680, 300, 200}, 900, "", "QUJD")));
  EXPECT_EQ(o.value("x").toInt(), 10);
  // y = 900 - 680 - 200 = 20.
  EXPECT_EQ(o.value("y").toInt(), 20);
  EXPECT_EQ(o.value("Width").toInt(), 300);
  EXPECT_EQ(o.value("Height").toInt(), 200);
  EXPECT_EQ(o.value("Type").toInt(), 1);
}

TEST(ResultRecordTest, ValuesAreTruncated) {
  ResultRecord r = ServerResultRecord(1, Rect{10.7, 679.6, 300.9, 200.5}, 900, "", "");
  EXPECT_EQ(std::get<int64_t>(r["x"]), 10);
  EXPECT_EQ(std::get<int64_t>(r["y"]), 20);  // 900 - 679 - 200.5 = 20.5
  EXPECT_EQ(std::get<int64_t>(r["Width"]), 300);
  EXPECT_EQ(std::get<int64_t>(r["Height"]), 200);
}

TEST(ResultRecordTest, ServerAndLocalForms) {
  QJsonObject server = Parse(PrettyJson(ServerResultRecord(3, Rect{0, 0, 8, 6}, 6, "/tmp/a.png", "QUJD")));
  // The keys come back sorted by character code, so the lowercase "command", "x" and "y" follow
  // every capitalised key, as in the std::map.
  EXPECT_EQ(server.keys(), (QStringList{"Content", "Height", "Info", "LocalPath", "Result", "Type",
                                        "Ver", "Width", "command", "x", "y"}));
  EXPECT_EQ(server.value("Content").toString(), "QUJD");
  EXPECT_EQ(server.value("Info").toString(), "/tmp/a.png");
  EXPECT_EQ(server.value("Result").toInt(), 0);
  EXPECT_EQ(server.value("command").toString(), "CaptureCommand");
  EXPECT_EQ(server.value("LocalPath").toString(), "");
  EXPECT_EQ(server.value("Ver").toString(), "1.0.0.2");

  // A value above 32 bits checks that the unsigned start time survives as a JSON number; toInteger
  // reads it back as qint64.
  uint64_t start = 1765561234567;
  QJsonObject local = Parse(PrettyJson(LocalResultRecord(2, Rect{1, 2, 3, 4}, 100, "", start)));
  EXPECT_EQ(local.keys(), (QStringList{"Height", "Info", "StartTime", "Type", "Width", "x", "y"}));
  EXPECT_EQ(local.value("StartTime").toInteger(), static_cast<qint64>(start));
  // y = 100 - 2 - 4 = 94.
  EXPECT_EQ(local.value("y").toInt(), 94);
}

TEST(ResultRecordTest, OnlyFinishedAndSavedCapturesCarryContent) {
  const struct {
    int type;
    const char* content;
  } cases[] = {{CAPTURE_RESULT_FINISHED, "QUJD"}, {CAPTURE_RESULT_SAVED, "QUJD"}, {CAPTURE_RESULT_CANCELLED, ""}};
  for (const auto& c : cases) {
    // Every case passes the same content; only the type decides whether it stays.
    ResultRecord r = ServerResultRecord(c.type, Rect{0, 0, 8, 6}, 6, "", "QUJD");
    EXPECT_EQ(std::get<std::string>(r["Content"]), c.content) << c.type;
  }
}

// A result describes the image it carries: an area reaching past the
// capture screen (dragged onto the next one) is reported as its part on the
// screen; a cancel carries no image and keeps the area.
TEST(ResultRecordTest, ReportedAreaIsThePartOnTheScreenForResultsWithAnImage) {
  const Rect past{400, 100, 500, 300};  // reaches 100 points past a 800 x 600 screen
  const Rect inside{10, 20, 300, 200};
  // The area reaches x 900 on an 800-wide screen, so its width is cut to 400.
  EXPECT_EQ(ReportedArea(CAPTURE_RESULT_FINISHED, past, 800, 600), (Rect{400, 100, 400, 300}));
  // x -50 moves to 0, leaving width 50; y 500 plus height 200 reaches 700, cut at 600 to height
  // 100.
  EXPECT_EQ(ReportedArea(CAPTURE_RESULT_SAVED, Rect{-50, 500, 100, 200}, 800, 600), (Rect{0, 500, 50, 100}));
  EXPECT_EQ(ReportedArea(CAPTURE_RESULT_FINISHED, inside, 800, 600), inside);
  EXPECT_EQ(ReportedArea(CAPTURE_RESULT_CANCELLED, past, 800, 600), past);
}

TEST(ResultRecordTest, PrettyJsonHasOneMemberPerLineAndEscapes) {
  // The text holds a quote, a backslash, a slash (kept), a newline, control byte 0x01 and a
  // multi-byte character (kept as bytes); the largest uint64_t checks the unsigned branch.
  ResultRecord r{{"a", std::string("q\"b\\s/\n\x01中")}, {"b", int64_t{-3}}, {"c", uint64_t{18446744073709551615u}}};
  std::string text = PrettyJson(r);
  EXPECT_EQ(text,
            "{\n  \"a\" : \"q\\\"b\\\\s/\\n\\u0001中\",\n  \"b\" : -3,\n  \"c\" : 18446744073709551615\n}");
  // Reading the text back gives the original bytes.
  EXPECT_EQ(Parse(text).value("a").toString().toStdString(), "q\"b\\s/\n\x01中");
  EXPECT_EQ(PrettyJson({}), "{}");
}

}  // namespace
}  // namespace snapwell
