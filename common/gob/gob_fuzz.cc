// Fuzzes the stream reader with every record decoder. A stream that decodes
// must encode again, and the record must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/gob/records.h"

// Each of the four decoders sees the whole input on its own. A decoder that rejects the input
// leads to no check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Static, so a single registry numbers the types across all runs rather than starting fresh each
  // time.
  static gob::Registry registry;

  if (auto [m, err] = gob::DecodeMessage(in); !err) {
    auto [again, eerr] = gob::EncodeMessage(m, registry);
    auto [back, derr] = gob::DecodeMessage(again);
    // A failed re-encode, a failed re-decode or a changed record traps. That ends the run and
    // keeps the input.
    if (eerr || derr || !(back == m)) __builtin_trap();
  }
  if (auto [t, err] = gob::DecodeInt64Map(in); !err) {
    auto [again, eerr] = gob::EncodeInt64Map(t, registry);
    auto [back, derr] = gob::DecodeInt64Map(again);
    if (eerr || derr || back != t) __builtin_trap();
  }
  if (auto [t, err] = gob::DecodePutting(in); !err) {
    auto [again, eerr] = gob::EncodePutting(t, registry);
    auto [back, derr] = gob::DecodePutting(again);
    if (eerr || derr || back != t) __builtin_trap();
  }
  if (auto [body, err] = gob::DecodeFilled(in); !err) {
    auto [again, eerr] = gob::EncodeFilled(body, registry);
    // Only the re-encoded stream's decoding is checked here; the decoded body is not compared with
    // the first one.
    if (eerr || gob::DecodeFilled(again).err) __builtin_trap();
  }
  return 0;
}
