#include "common/json/bounded.h"

namespace json_bounded {

Result<nlohmann::json> Parse(std::string_view text, bool doubles) {
  using nlohmann::json;
  bool too_deep = false;
  // depth is the number of arrays and objects around the event's value.
  auto bound = [&](int depth, json::parse_event_t event, json& v) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
      if (depth >= kMaxDepth) {
        too_deep = true;
        return false;  // drops what is inside; the parser itself keeps no recursion
      }
    } else if (doubles && event == json::parse_event_t::value &&
               (v.is_number_integer() || v.is_number_unsigned())) {
      v = v.get<double>();
    }
    return true;
  };
  Result<json> r;
  try {
    r.value = json::parse(text.begin(), text.end(), bound);
  } catch (const json::exception& e) {
    r.value = json();
    r.err = Error::New(e.what());
    return r;
  }
  if (too_deep) {
    r.value = json();
    r.err = Error::New("json: nesting too deep");
  }
  return r;
}

}  // namespace json_bounded
