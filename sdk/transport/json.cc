#include "sdk/transport/json.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "common/logger/format.h"

namespace sdk {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does
// not start one (overlong forms, surrogates and values past U+10FFFF are
// invalid).
size_t ValidRuneLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k, unsigned char lo, unsigned char hi) {
    return k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

void AppendDouble(std::string& out, double d) {
  char buf[64];
  double abs = std::fabs(d);
  bool exponent = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d,
                                 exponent ? std::chars_format::scientific : std::chars_format::fixed);
  (void)ec;  // 64 bytes hold every shortest form
  std::string_view text(buf, static_cast<size_t>(end - buf));
  // A two-digit negative exponent with a leading zero loses the zero: 1e-07 -> 1e-7.
  size_t n = text.size();
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out.append(text.substr(0, n - 2));
    out += text[n - 1];
    return;
  }
  out.append(text);
}

// A value that holds no other value.
Error AppendScalar(std::string& out, const nlohmann::json& v) {
  using Type = nlohmann::json::value_t;
  switch (v.type()) {
    case Type::null:
      out += "null";
      return {};
    case Type::boolean:
      out += v.get<bool>() ? "true" : "false";
      return {};
    case Type::number_integer:
      out += std::to_string(v.get<int64_t>());
      return {};
    case Type::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return {};
    case Type::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d)) {
        return Error::New(logger::Format("json: unsupported value: %s",
                                         std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf")));
      }
      AppendDouble(out, d);
      return {};
    }
    case Type::string:
      AppendJSONString(out, v.get_ref<const std::string&>());
      return {};
    case Type::binary:
      return Error::New("json: unsupported type: binary");
    case Type::discarded:
      return Error::New("json: unsupported type: discarded");
    case Type::array:
    case Type::object:
      break;
  }
  return Error::New("json: unsupported type");
}

// Writes v without recursion: the arrays and objects being written are kept
// on a stack of their own, so any nesting depth is safe.
Error Append(std::string& out, const nlohmann::json& root) {
  struct Open {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  std::vector<Open> open;
  const nlohmann::json* v = &root;
  while (v != nullptr) {
    if (v->is_structured()) {
      // nlohmann's object is a std::map<std::string, ...>: keys already in byte order.
      out += v->is_object() ? '{' : '[';
      open.push_back({v, v->cbegin()});
    } else if (Error err = AppendScalar(out, *v)) {
      return err;
    }
    // The next value to write, closing the containers that are done.
    v = nullptr;
    while (!open.empty()) {
      Open& top = open.back();
      if (top.next == top.container->cend()) {
        out += top.container->is_object() ? '}' : ']';
        open.pop_back();
        continue;
      }
      if (top.next != top.container->cbegin()) out += ',';
      if (top.container->is_object()) {
        AppendJSONString(out, top.next.key());
        out += ':';
      }
      v = &*top.next;
      ++top.next;
      break;
    }
  }
  return {};
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = ValidRuneLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

Result<std::string> WriteJSON(const nlohmann::json& v) {
  Result<std::string> r;
  r.err = Append(r.value, v);
  if (r.err) r.value.clear();
  return r;
}

}  // namespace sdk
