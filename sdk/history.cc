#include "sdk/history.h"

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/logger/logger.h"
#include "common/message/read_times.h"
#include "sdk/session_values.h"
#include "sdk/transport/serve.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

// A double as %v writes it: the shortest digits that read back the same,
// with an exponent when it is below -4 or at least 6 (1e+06, 123456).
std::string formatNumber(double d) {
  char buf[40];
  int digits = 1;
  for (; digits < 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  std::snprintf(buf, sizeof buf, "%.*e", digits - 1, d);
  int exp = std::atoi(std::strchr(buf, 'e') + 1);
  if (exp < -4 || exp >= 6) return buf;
  std::snprintf(buf, sizeof buf, "%.*f", std::max(0, digits - 1 - exp), d);
  return buf;
}

}  // namespace

namespace {

std::string formatScalar(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    default:
      return formatNumber(value.get<double>());
  }
}

}  // namespace

// Without recursion: a reply's value may nest as deep as its sender likes.
std::string formatValue(const nlohmann::json& value) {
  struct Open {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  std::vector<Open> open;
  std::string out;
  const nlohmann::json* v = &value;
  while (v != nullptr) {
    if (v->is_structured()) {
      out += v->is_object() ? "map[" : "[";
      open.push_back({v, v->cbegin()});
    } else {
      out += formatScalar(*v);
    }
    v = nullptr;
    while (!open.empty()) {
      Open& top = open.back();
      if (top.next == top.container->cend()) {
        out += ']';
        open.pop_back();
        continue;
      }
      if (top.next != top.container->cbegin()) out += ' ';
      if (top.container->is_object()) out += top.next.key() + ":";
      v = &*top.next;
      ++top.next;
      break;
    }
  }
  return out;
}

void history(const std::string& token, bool empty) {
  std::string text = serveString("history", {{"token", token}, {"empty", empty ? "true" : "false"}});
  if (!isSuccess(text)) return;
  nlohmann::json reply = nlohmann::json::parse(text, nullptr, false);
  if (!reply.is_object()) return;
  SessionHold held;  // read times of an ended session go nowhere
  if (!held) return;
  const std::string user = currentUser();
  for (const auto& [group, value] : reply.items()) {
    if (!value.is_number()) {
      logger::Warn("read time %v not float64", formatValue(value));
      continue;
    }
    // Numbers arrive as doubles; the time is truncated toward zero.
    double time = value.get<double>();
    if (!std::isfinite(time) || time >= 9.2233720368547758e18 || time < -9.2233720368547758e18) {
      continue;
    }
    message::SetReadTime(group, user, static_cast<int64_t>(time));
  }
}

}  // namespace sdk
