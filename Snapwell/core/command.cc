/*
 * Turns a received data frame into a capture command and reads command values as integers. A frame
 * is cut at its first NUL, loses its first character (a whole UTF-8 sequence), is percent-decoded,
 * is checked as UTF-8 and must parse as a JSON object whose command is not "echo". ReadInt
 * saturates numbers and leading decimal digits to the 32-bit range, while ReadInt32Bits keeps only
 * the low 32 bits, so a signed and an unsigned colour read alike. Has and IntOr treat a null value
 * the same as an absent key.
 */
#include "Snapwell/core/command.h"

#include <cmath>
#include <limits>

#include <QJsonDocument>
#include <QJsonParseError>

namespace snapwell {

const std::string_view kEchoReply =
    "1{\"Content\":\"%7B%22command%22%3A%22echo%22%7D\",\"Height\":0,\"Info\":\"\","
    "\"LocalPath\":\"\",\"Result\":0,\"Type\":0,\"Ver\":\"1.0.0.2\",\"Width\":0,"
    "\"command\":\"echo\",\"x\":0,\"y\":0}";

const std::string_view kGreeting = "0,welcome!";

namespace {

// The -1 lets decodeString reject a "%" that is not followed by two hexadecimal digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 sequence that starts with lead, 1 for a stray byte.
size_t SequenceLength(unsigned char lead) {
  // ASCII and continuation bytes (0x80 to 0xBF) give 1, so the first character is dropped one byte
  // at a time; 0xC3 gives 2, so "é" is dropped whole. Leads from 0xF8 upwards also give 1.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

// NaN gives 0, and other values are truncated toward zero and then clamped: 1e20 gives INT_MAX and
// -3.9 gives -3.
int32_t Saturate(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

// The lead byte fixes the sequence length and its payload bits, each continuation byte must be
// 10xxxxxx, and the assembled code point is then checked. 0xC0 and 0xC1 are refused as leads
// because they could only start overlong two-byte forms.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid; the subtraction cannot underflow
    // because i < size.
    if (s.size() - i < n) return false;
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Three-byte forms below 0x800 are overlong, and four-byte forms must fall between 0x10000 and
    // 0x10FFFF. For example ED A0 80 assembles to 0xD800, a surrogate, and F4 90 80 80 to
    // 0x110000, which is past the top.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

std::optional<std::string> decodeString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Fewer than two characters follow the "%", as in "%4" at the end.
    if (text.size() - i < 3) return std::nullopt;
    int hi = HexValue(text[i + 1]);
    int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example %7B gives 7*16+11 = 123.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // The check runs on the decoded bytes, so invalid UTF-8 is refused whether it arrived raw or
  // percent-encoded.
  if (!IsValidUtf8(out)) return std::nullopt;
  return out;
}

std::optional<Command> RecognizeCommand(std::string_view payload) {
  // When there is no NUL, find gives npos and substr keeps the whole payload.
  payload = payload.substr(0, payload.find('\0'));
  if (payload.empty()) return std::nullopt;
  // min keeps a cut lead byte, such as a lone 0xC3, from removing more than the payload holds.
  payload.remove_prefix(std::min(payload.size(), SequenceLength(payload[0])));
  auto text = decodeString(payload);
  if (!text) return std::nullopt;
  QJsonParseError error;
  // fromRawData does not copy; text outlives the parse, and the object built from it owns its own
  // data.
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(text->data(), text->size()), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  QJsonObject object = doc.object();
  QJsonValue command = object.value(QStringLiteral("command"));
  // Only the text "echo" is refused: a command that is a number, or no command at all, is still
  // recognised.
  if (command.isString() && command.toString() == QStringLiteral("echo")) return std::nullopt;
  return Command{std::move(*text), std::move(object)};
}

namespace {

// The leading decimal integer of a text; saturated far beyond 32 bits.
int64_t LeadingInt64(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                          s[i] == '\v' || s[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Capping at 2^40 keeps v*10 from overflowing int64 while staying far beyond 32 bits, so
    // Saturate still clamps; "99999999999999999999" becomes 2^40 and then INT_MAX.
    v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t{1} << 40);
  }
  return negative ? -v : v;
}

}  // namespace

int32_t LeadingInt(std::string_view s) { return Saturate(static_cast<double>(LeadingInt64(s))); }

// Booleans, null, arrays and objects all read as 0.
int32_t ReadInt(const QJsonValue& value) {
  if (value.isDouble()) return Saturate(value.toDouble());
  if (value.isString()) return LeadingInt(value.toString().toStdString());
  return 0;
}

// 4278190335 (0xFF0000FF) keeps its low 32 bits and reads as -16776961, the same as the signed
// form. Magnitudes from 2^62 up, infinities and NaN fail the < test and go to ReadInt, which
// saturates them.
int32_t ReadInt32Bits(const QJsonValue& value) {
  int64_t v = 0;
  if (value.isDouble()) {
    double d = std::trunc(value.toDouble());
    if (!(std::fabs(d) < 0x1p62)) return ReadInt(value);
    v = static_cast<int64_t>(d);
  } else if (value.isString()) {
    v = LeadingInt64(value.toString().toStdString());
  } else {
    return ReadInt(value);
  }
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// A key that is present with null counts as absent, so it keeps the caller's fallback or the
// previous value.
bool Has(const QJsonObject& command, const char* key) {
  QJsonValue v = command.value(QLatin1String(key));
  return !v.isUndefined() && !v.isNull();
}

// A key that is present with a value of the wrong type gives 0, not the fallback, because only
// absence or null selects the fallback.
int32_t IntOr(const QJsonObject& command, const char* key, int32_t fallback) {
  return Has(command, key) ? ReadInt(command.value(QLatin1String(key))) : fallback;
}

}  // namespace snapwell
