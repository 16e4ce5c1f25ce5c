/*
 * Builds the JSON failure results handed to the host, writes result objects as JSON text, and
 * tests raw replies for success.
 */
#include "sdk/result.h"

#include "sdk/transport/json.h"

namespace sdk {

// A plain substring test: "code":0 anywhere in the text counts, but "code": 0 with a space does
// not.
bool isSuccess(std::string_view text) { return text.find("\"code\":0") != std::string_view::npos; }

std::string failure(int64_t code, std::string_view message) {
  std::string out = "{\"code\":" + std::to_string(code) + ",\"message\":";
  AppendJSONString(out, message);
  out += '}';
  return out;
}

std::string map2string(const nlohmann::json& object) {
  auto [text, err] = WriteJSON(object);
  if (err) return failure(kJSONFailure, "map to json err " + err.text());
  return text;
}

}  // namespace sdk
