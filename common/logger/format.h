// Placeholder formatting for log lines and error texts.
//
// Format("%s took %d ms: %v", name, 12, err) fills each placeholder, in order,
// with the text form of the next argument: texts as they are, integers in
// decimal, an Error as its text or "<nil>", booleans as true/false. "%x"
// writes an integer or a text in lower-case hexadecimal. "%%" is one "%".
#ifndef QUORVEL_COMMON_LOGGER_FORMAT_H_
#define QUORVEL_COMMON_LOGGER_FORMAT_H_

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.h"

namespace logger {

namespace format_internal {

// One argument, ready to be written by a verb.
struct Arg {
  enum Kind { kText, kSigned, kUnsigned, kDouble } kind = kText;
  std::string_view text;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string owned;  // backing store for converted texts
};

inline Arg MakeArg(std::string_view s) { Arg a; a.text = s; return a; }
inline Arg MakeArg(const std::string& s) { Arg a; a.text = s; return a; }
inline Arg MakeArg(const char* s) { Arg a; a.text = s ? s : ""; return a; }
inline Arg MakeArg(bool b) { Arg a; a.text = b ? "true" : "false"; return a; }
inline Arg MakeArg(const Error& e) {
  Arg a;
  a.owned = e.ToString();
  a.kind = Arg::kText;
  return a;
}
template <std::signed_integral T>
Arg MakeArg(T v) { Arg a; a.kind = Arg::kSigned; a.i = v; return a; }
template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
Arg MakeArg(T v) { Arg a; a.kind = Arg::kUnsigned; a.u = v; return a; }
template <std::floating_point T>
Arg MakeArg(T v) { Arg a; a.kind = Arg::kDouble; a.d = v; return a; }

std::string FormatArgs(std::string_view format, Arg* args, size_t count);

}  // namespace format_internal

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return format_internal::FormatArgs(format, nullptr, 0);
  } else {
    format_internal::Arg list[] = {format_internal::MakeArg(args)...};
    return format_internal::FormatArgs(format, list, sizeof...(Args));
  }
}

// A table as logs show it, the way Go prints a map: "map[k1:v1 k2:v2]", in
// the table's order, each value written by text(key, value).
template <typename Table, typename ValueText>
std::string MapText(const Table& table, ValueText text) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, value] : table) {
    if (!first) out += ' ';
    first = false;
    out += key;
    out += ':';
    out += text(key, value);
  }
  out += ']';
  return out;
}

}  // namespace logger

#endif  // QUORVEL_COMMON_LOGGER_FORMAT_H_
