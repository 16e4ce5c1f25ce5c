// The library's JSON writer.
//
// Every JSON text that the library hands to its host is written here, so the
// bytes are the same everywhere: compact, object keys in byte order, "<", ">"
// and "&" written as \u003c \u003e \u0026, U+2028 and U+2029 escaped, each
// byte of invalid UTF-8 written as \ufffd, and doubles in the shortest form
// that reads back to the same value (1.0 as 1). Reading is nlohmann::json's.
#ifndef QUORVEL_SDK_TRANSPORT_JSON_H_
#define QUORVEL_SDK_TRANSPORT_JSON_H_

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace sdk {

// The JSON text of v. Fails for values JSON cannot hold (NaN, infinities,
// binary values): "json: unsupported value: NaN".
Result<std::string> WriteJSON(const nlohmann::json& v);

// Appends s as a quoted JSON string with the escapes above.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace sdk

#endif  // QUORVEL_SDK_TRANSPORT_JSON_H_
