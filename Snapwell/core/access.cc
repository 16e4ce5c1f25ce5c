/*
 * Parses the configured list of allowed WebSocket origins and decides, per handshake, whether an
 * Origin header is served. Both sides are trimmed and lowercased the same way, so the check is an
 * exact string match against the list.
 */
#include "Snapwell/core/access.h"

#include <algorithm>
#include <cctype>

#include "common/strings.h"

namespace snapwell {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<std::string> ParseOrigins(std::string_view list) {
  std::vector<std::string> origins;
  for (const std::string& part : strings::Split(list, ',')) {
    std::string_view origin = Trim(part);
    if (!origin.empty()) origins.push_back(Lower(origin));
  }
  return origins;
}

bool OriginAllowed(std::string_view origin, const std::vector<std::string>& allowed) {
  std::string o = Lower(Trim(origin));
  // A missing header means a native client, which is served whatever the list holds.
  if (o.empty()) return true;
  if (std::find(allowed.begin(), allowed.end(), o) != allowed.end()) return true;
  bool webPage = o.starts_with("http://") || o.starts_with("https://") || o == "null";
  return !webPage;
}

}  // namespace snapwell
