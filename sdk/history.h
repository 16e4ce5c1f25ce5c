// The user's read times from the server, fetched once after login.
#ifndef QUORVEL_SDK_HISTORY_H_
#define QUORVEL_SDK_HISTORY_H_

#include <string>

#include <nlohmann/json.hpp>

namespace sdk {

// Posts "history" with `token` and `empty` (the local store was found new or
// empty) and raises the user's read time of every conversation the reply
// gives a number for.
void history(const std::string& token, bool empty);

// A JSON value as the log shows values of any type: texts as they are,
// null as <nil>, objects as map[k:v ...] with sorted keys, lists as [a b].
std::string formatValue(const nlohmann::json& value);

}  // namespace sdk

#endif  // QUORVEL_SDK_HISTORY_H_
