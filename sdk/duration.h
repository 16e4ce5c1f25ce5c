// Durations written for logs: 152.3ms, 1.5µs, 2m3.5s, 1h0m0s, -1.25ms, 0s.
#ifndef QUORVEL_SDK_DURATION_H_
#define QUORVEL_SDK_DURATION_H_

#include <cstdint>
#include <string>

namespace sdk {

// The text of a duration of nanos nanoseconds: below one second in the
// largest unit of ns, µs and ms with its fraction; from one second on as
// hours, minutes and seconds, leading zero units left out.
std::string FormatDuration(int64_t nanos);

}  // namespace sdk

#endif  // QUORVEL_SDK_DURATION_H_
