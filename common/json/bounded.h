// Reading JSON from outside (message bodies, host fields) with its nesting
// bounded, so that every later walk over the value (views, the JSON writer,
// the cached view body) stays shallow whatever a sender or host hands in.
#ifndef QUORVEL_COMMON_JSON_BOUNDED_H_
#define QUORVEL_COMMON_JSON_BOUNDED_H_

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace json_bounded {

// Deepest nesting of arrays and objects accepted; far beyond any real body.
inline constexpr int kMaxDepth = 256;

// Parses text (nlohmann's parser, which does not recurse). With doubles set,
// every number becomes a double, as a generic JSON decoder makes them.
// Fails with the parser's text for text that is not JSON (a number beyond
// the double range included), and with "json: nesting too deep" for arrays
// and objects nested more than kMaxDepth levels.
Result<nlohmann::json> Parse(std::string_view text, bool doubles);

}  // namespace json_bounded

#endif  // QUORVEL_COMMON_JSON_BOUNDED_H_
