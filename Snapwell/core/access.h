// Who may command a capture over the network.
#ifndef SNAPWELL_CORE_ACCESS_H_
#define SNAPWELL_CORE_ACCESS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace snapwell {

// The largest data frame or message a connection may send; a larger one
// closes the connection.
inline constexpr uint64_t kMaxIncomingFrame = 1 << 20;

// Default address of the two listeners: the local machine only.
inline constexpr std::string_view kDefaultListenAddress = "127.0.0.1";

// The origins of a comma-separated list, trimmed, empty entries dropped.
std::vector<std::string> ParseOrigins(std::string_view list);

// Whether a WebSocket handshake with this Origin header ("" when it has none)
// is served: native clients send none; origins of web pages (http, https,
// and the opaque "null" of sandboxed pages) only when listed in allowed.
bool OriginAllowed(std::string_view origin, const std::vector<std::string>& allowed);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_ACCESS_H_
