/*
 * Turns a format string and its already converted arguments into text. FormatArgs walks the format
 * once, copying ordinary characters and taking one Arg per verb. It hands 'x' to AppendHex and
 * every other verb letter to AppendValue, so %s, %d and %v all write the same form. Verbs left
 * without an argument become "%!<verb>(MISSING)", and arguments left without a verb are dropped.
 */
#include "common/logger/format.h"

#include <cstdio>

namespace logger::format_internal {

namespace {

void AppendHex(std::string* out, const Arg& a) {
  static const char kDigits[] = "0123456789abcdef";
  if (a.kind == Arg::kText) {
    // A converted text, such as an Error's, sits in owned; otherwise the borrowed view is used.
    std::string_view s = a.owned.empty() ? a.text : std::string_view(a.owned);
    // Each byte becomes two digits, high nibble first: "\x01\xff" gives "01ff".
    for (unsigned char c : s) {
      out->push_back(kDigits[c >> 4]);
      out->push_back(kDigits[c & 15]);
    }
    return;
  }
  char buf[32];
  // A signed value is written as a sign and its magnitude, so -255 gives "-ff".
  uint64_t v = a.kind == Arg::kSigned ? static_cast<uint64_t>(a.i < 0 ? -a.i : a.i) : a.u;
  if (a.kind == Arg::kSigned && a.i < 0) out->push_back('-');
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
  out->append(buf, end);
}

void AppendValue(std::string* out, const Arg& a) {
  char buf[64];
  // Booleans arrive as kText, so only the numeric kinds reach to_chars; a double takes its
  // shortest round-trip form.
  switch (a.kind) {
    case Arg::kText:
      out->append(a.owned.empty() ? a.text : std::string_view(a.owned));
      return;
    case Arg::kSigned: {
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, a.i);
      out->append(buf, end);
      return;
    }
    case Arg::kUnsigned: {
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, a.u);
      out->append(buf, end);
      return;
    }
    case Arg::kDouble: {
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, a.d);
      out->append(buf, end);
      return;
    }
  }
}

}  // namespace

std::string FormatArgs(std::string_view format, Arg* args, size_t count) {
  std::string out;
  // 16 bytes per argument is only a growth hint, and out grows past it when needed.
  out.reserve(format.size() + 16 * count);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A '%' that ends the format has no verb and is copied as itself.
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    // Format("%s %s", "only") gives "only %!s(MISSING)".
    if (next == count) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    if (verb == 'x') {
      AppendHex(&out, a);
    } else {
      AppendValue(&out, a);
    }
  }
  return out;
}

}  // namespace logger::format_internal
