// The library's records in gob: each stream is written fresh (with every
// definition it needs) and holds one value; a reader takes the first value
// and ignores what follows.
//
//   record     struct "Message" {ID, Group, Sender, Genre, Secret, Meta string;
//              Body map[string][]uint8; Time int64}
//   "reads", "newer"   map[string]int64
//   "putting"  map[string]struct{Group, Time string; State int64}
//   "filled"   map[string]interface{} holding strings, doubles, booleans,
//              nested tables and nulls
//
// Writers number their types in a Registry (the process's unless one is
// given). Readers accept any valid stream of these types: other numbers,
// other definition order, extra fields of any type.
#ifndef QUORVEL_COMMON_GOB_RECORDS_H_
#define QUORVEL_COMMON_GOB_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/error.h"
#include "common/gob/reader.h"
#include "common/gob/types.h"
#include "common/message/message.h"

namespace gob {

// The types as this library defines them.
extern const Type kMessageType;     // "Message"
extern const Type kBodyTableType;   // "map[string][]uint8"
extern const Type kInt64MapType;    // map[string]int64, no name
extern const Type kPuttingEntryType;
extern const Type kPuttingMapType;  // map[string]entry, no names
extern const Type kFilledMapType;   // map[string]interface{}, no name

// The registered name of a nested table inside "filled".
inline constexpr std::string_view kFilledMapName = "map[string]interface {}";

// One entry of the outgoing-message table.
struct PuttingEntry {
  std::string Group;
  std::string Time;
  int64_t State = 0;
  bool operator==(const PuttingEntry&) const = default;
};
// An absent entry (nullopt) cannot be encoded and fails the whole write.
using PuttingTable = std::map<std::string, std::optional<PuttingEntry>>;
// The same table with every entry present, as the engine keeps it.
using PuttingEntries = std::map<std::string, PuttingEntry>;

using Int64Map = std::map<std::string, int64_t>;

// Appends a whole stream to *out.
Error AppendMessage(const message::Message& m, std::string* out,
                    Registry& registry = Registry::Process());

Result<std::string> EncodeMessage(const message::Message& m, Registry& registry = Registry::Process());
Result<message::Message> DecodeMessage(std::string_view data);
// Reads one record from a file descriptor, nothing past its value unless
// read_ahead (see FdSource), for a file that is closed afterwards. A stream
// that declares more than limit bytes fails before they are read.
Result<message::Message> DecodeMessageFd(int fd, bool read_ahead = false, size_t limit = SIZE_MAX);

Result<std::string> EncodeInt64Map(const Int64Map& table, Registry& registry = Registry::Process());
Result<Int64Map> DecodeInt64Map(std::string_view data);

Result<std::string> EncodePutting(const PuttingTable& table, Registry& registry = Registry::Process());
// The same stream as for a PuttingTable with these entries.
Result<std::string> EncodePuttingEntries(const PuttingEntries& table,
                                         Registry& registry = Registry::Process());
// Decoded entries are all present.
Result<PuttingTable> DecodePutting(std::string_view data);

// `body` must be a JSON object; any list inside it fails the write. Numbers
// are written as doubles.
Result<std::string> EncodeFilled(const nlohmann::json& body, Registry& registry = Registry::Process());
// Numbers come back as doubles.
Result<nlohmann::json> DecodeFilled(std::string_view data);

// The record decoder over any source (used by the two decoders above).
Result<message::Message> DecodeMessageFrom(Source* source);

}  // namespace gob

#endif  // QUORVEL_COMMON_GOB_RECORDS_H_
