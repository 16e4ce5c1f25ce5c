/*
 * Formats a signed nanosecond count as text: whole nanoseconds below 1000, then microseconds,
 * milliseconds or seconds with trailing zeros trimmed, with hour and minute fields before the
 * seconds from one minute up.
 */
#include "sdk/duration.h"

namespace sdk {

namespace {

// The integer part of v / 10^prec followed by its fraction without trailing
// zeros (and without the point when the fraction is zero).
std::string Decimal(uint64_t v, int prec) {
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  std::string frac = std::to_string(v % scale);
  // Zero-padding keeps the place value, so 1050 at prec 3 gives 1.05, not 1.5.
  frac.insert(0, static_cast<size_t>(prec) - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) out += "." + frac;
  return out;
}

}  // namespace

std::string FormatDuration(int64_t nanos) {
  bool negative = nanos < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN usable, because its magnitude 2^63 fits in
  // uint64_t.
  uint64_t u = negative ? uint64_t{0} - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
  std::string out;
  if (u == 0) return "0s";
  if (u < 1000) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    out = Decimal(u, 3) + "\xc2\xb5s";
  } else if (u < 1000000000) {
    out = Decimal(u, 6) + "ms";
  } else {
    uint64_t secs = u / 1000000000;
    // For example, 3725500000000 ns gives secs 3725, seconds "5.5s" and minutes 62, so the output
    // is 1h2m5.5s.
    std::string seconds = Decimal(secs % 60 * 1000000000 + u % 1000000000, 9) + "s";
    uint64_t minutes = secs / 60;
    if (minutes == 0) {
      out = seconds;
    } else if (minutes < 60) {
      out = std::to_string(minutes) + "m" + seconds;
    } else {
      out = std::to_string(minutes / 60) + "h" + std::to_string(minutes % 60) + "m" + seconds;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace sdk
