/*
 * Tests WriteJSON and, through string values and object keys, AppendJSONString. The tests check
 * the exact bytes for scalars, containers and key order, every escape and each invalid UTF-8 case,
 * a round trip through nlohmann's parser, very deep nesting, and the errors for non-finite
 * doubles. Each table test runs every case and tags any mismatch with the case's name, so one bad
 * case does not hide the others.
 */
#include "sdk/transport/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace sdk {
namespace {

using json = nlohmann::json;

// Records a test failure when WriteJSON reports an error and returns the text, so the tables can
// compare text alone; on an error that text is empty.
std::string Write(const json& v) {
  auto [text, err] = WriteJSON(v);
  EXPECT_FALSE(err) << err.text();
  return text;
}

// The cases sit on both sides of AppendDouble's switch points. 1e20 stays fixed while 1e21 becomes
// exponent form. 0.000001 stays fixed while 1.5e-7 uses an exponent, with its padded "e-07" cut to
// "e-7". A three-digit exponent keeps every digit. The int64 minimum and the uint64 maximum cover
// both integer branches.
TEST(WriteJSONTest, Values) {
  struct Case {
    const char* name;
    json value;
    std::string want;
  } cases[] = {
      {"null", nullptr, "null"},
      {"bools", json::array({true, false}), "[true,false]"},
      {"integers", json::array({0, -1, int64_t{-9223372036854775807LL - 1}, uint64_t{18446744073709551615ULL}}),
       "[0,-1,-9223372036854775808,18446744073709551615]"},
      {"whole double", 1.0, "1"},
      {"negative zero", -0.0, "-0"},
      {"fraction", 0.1, "0.1"},
      {"shortest", 1.0 / 3, "0.3333333333333333"},
      {"large fixed", 1e20, "100000000000000000000"},
      {"large exponent", 1e21, "1e+21"},
      {"small fixed", 0.000001, "0.000001"},
      {"small exponent", 1.5e-7, "1.5e-7"},
      {"three-digit exponent", 1e-300, "1e-300"},
      {"keys in byte order", json{{"b", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}, {"aa", 5}},
       R"({"B":3,"a":2,"aa":5,"b":1,"é":4})"},
      {"nested", json{{"list", json::array({json::object(), json::array(), json{{"x", "y"}}})}, {"o", {{"k", nullptr}}}},
       R"({"list":[{},[],{"x":"y"}],"o":{"k":null}})"},
      {"empty object", json::object(), "{}"},
      {"empty list", json::array(), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Write(c.value), c.want) << c.name;
}

TEST(WriteJSONTest, StringEscapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"html", "<a>&", R"("\u003ca\u003e\u0026")"},
      {"slash and delete kept", "/\x7f", "\"/\x7f\""},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"valid multibyte kept", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\""},
      {"literal replacement kept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"stray continuation", "a\x80z", R"("a\ufffdz")"},
      {"truncated sequence", "\xe4\xb8", R"("\ufffd\ufffd")"},
      {"overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"invalid lead", "\xff", R"("\ufffd")"},
  };
  // Each input is checked as a value and as a key, because Append writes keys through the same
  // AppendJSONString.
  for (const auto& c : cases) {
    EXPECT_EQ(Write(json(c.in)), c.want) << c.name;
    // The same rules apply to object keys.
    EXPECT_EQ(Write(json{{c.in, 1}}), "{" + c.want + ":1}") << c.name;
  }
}

TEST(WriteJSONTest, OutputReadsBack) {
  json v = {{"t", "x<y>\xe2\x80\xa8\"\\\n"}, {"n", 12.5}, {"l", {1, "2", nullptr}}};
  EXPECT_EQ(json::parse(Write(v)), v);
}

TEST(WriteJSONTest, AnyNestingDepth) {
  // Deeper than any stack holds one frame per level for.
  constexpr size_t kLevels = 500000;
  // Append keeps its open containers in a vector on the heap, so 500000 levels cost memory rather
  // than call depth.
  std::string lists = std::string(kLevels, '[') + std::string(kLevels, ']');
  EXPECT_EQ(Write(json::parse(lists)), lists);
  std::string objects;
  // Each level is a one-key object, so the innermost value 1 is followed by kLevels closing
  // braces.
  for (size_t i = 0; i < kLevels; ++i) objects += R"({"a":)";
  objects += "1" + std::string(kLevels, '}');
  EXPECT_EQ(Write(json::parse(objects)), objects);
}

TEST(WriteJSONTest, UnsupportedValues) {
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    // The bad double sits inside an array inside an object, so the error must stop the walk
    // halfway through a container; WriteJSON then clears the partial text, which is why the text
    // is expected to be empty.
    auto [text, err] = WriteJSON(json{{"a", json::array({1, c.value})}});
    EXPECT_TRUE(err);
    EXPECT_EQ(err.text(), c.want);
    EXPECT_EQ(text, "");
  }
}

}  // namespace
}  // namespace sdk
