/*
 * Builds the result records a capture reports, as maps from key to integer or text, and writes
 * them as indented JSON. CommonRecord fills the six keys both forms share and turns the area's
 * bottom-origin y into a distance from the screen top. ServerResultRecord and LocalResultRecord
 * start from it and add their own keys. PrettyJson walks the map in key order and passes every key
 * and text value through AppendResultString.
 */
#include "Snapwell/core/result_record.h"

#include <cmath>
#include <cstdio>

namespace snapwell {

namespace {

// NaN gives 0; other values truncate toward zero, so 10.7 gives 10 and -0.5 gives 0.
int64_t Trunc(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int64_t>(std::trunc(v));
}

ResultRecord CommonRecord(int type, Rect area, double screenHeight, std::string info) {
  // y is screenHeight minus the truncated area.y minus the unrounded height, truncated once more:
  // on a 900-point screen, y 679.6 and height 200.5 give 900 - 679 - 200.5 = 20.5, reported as 20.
  return ResultRecord{
      {"Type", int64_t{type}},
      {"x", Trunc(area.x)},
      {"y", Trunc(screenHeight - std::trunc(area.y) - area.height)},
      {"Width", Trunc(area.width)},
      {"Height", Trunc(area.height)},
      {"Info", std::move(info)},
  };
}

}  // namespace

Rect ReportedArea(int type, Rect area, double W, double H) {
  // Only results that carry an image are clipped; a cancel reports the area as dragged.
  if (type != CAPTURE_RESULT_FINISHED && type != CAPTURE_RESULT_SAVED) return area;
  return ClipAreaToScreen(area, W, H);
}

ResultRecord ServerResultRecord(int type, Rect area, double screenHeight, std::string info,
                                std::string content) {
  ResultRecord r = CommonRecord(type, area, screenHeight, std::move(info));
  r["Result"] = int64_t{0};
  r["command"] = std::string("CaptureCommand");
  r["LocalPath"] = std::string();
  r["Ver"] = std::string("1.0.0.2");
  const bool carriesImage = type == CAPTURE_RESULT_FINISHED || type == CAPTURE_RESULT_SAVED;
  // For any other type the given content is dropped, not stored.
  r["Content"] = carriesImage ? std::move(content) : std::string();
  return r;
}

ResultRecord LocalResultRecord(int type, Rect area, double screenHeight, std::string info,
                               uint64_t startTime) {
  ResultRecord r = CommonRecord(type, area, screenHeight, std::move(info));
  r["StartTime"] = startTime;
  return r;
}

void AppendResultString(std::string& out, const std::string& s) {
  out += '"';
  for (char ch : s) {
    // As unsigned, bytes 0x80 and up compare above 0x20 and are copied as they are, so UTF-8 text
    // passes through unchanged.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string PrettyJson(const ResultRecord& record) {
  // A reserve estimate: 4 for the braces and last newline, 16 per member for indent, quotes, " : "
  // and a number, plus each text value's length; escapes may exceed it and the string then just
  // grows.
  size_t size = 4;
  for (const auto& [key, value] : record) {
    size += key.size() + 16;
    if (auto* s = std::get_if<std::string>(&value)) size += s->size();
  }
  std::string out;
  out.reserve(size);
  out += "{";
  bool first = true;
  for (const auto& [key, value] : record) {
    // The first member opens on a new line; each later one is preceded by a comma.
    out += first ? "\n  " : ",\n  ";
    first = false;
    AppendResultString(out, key);
    out += " : ";
    if (auto* s = std::get_if<std::string>(&value)) {
      AppendResultString(out, *s);
    } else if (auto* i = std::get_if<int64_t>(&value)) {
      out += std::to_string(*i);
    } else {
      // The only alternative left is uint64_t.
      out += std::to_string(std::get<uint64_t>(value));
    }
  }
  // An empty record leaves first true and prints "{}".
  out += first ? "}" : "\n}";
  return out;
}

}  // namespace snapwell
