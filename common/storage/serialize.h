// Record files under the storage root: one gob stream holding one value,
// written by a fresh encoder (the outgoing-message table "putting").
#ifndef QUORVEL_COMMON_STORAGE_SERIALIZE_H_
#define QUORVEL_COMMON_STORAGE_SERIALIZE_H_

#include <string>

#include "common/error.h"
#include "common/gob/records.h"

namespace storage {

// Both fail with "no storage root" before the root is set, touching nothing.
//
// Writes value as the whole record file root + name, creating the missing
// directories before its last "/". A value that cannot be encoded (an
// absent entry) fails before the old file is touched; a failed write leaves
// the old file as it was.
Error Serialize(const std::string& name, const gob::PuttingTable& value);
Error Serialize(const std::string& name, const gob::Int64Map& value);
// Writes a record encoded beforehand (the encoding's error comes first, as
// above), so that a caller can encode under its lock and write outside it.
Error WriteRecord(const std::string& name, const Result<std::string>& encoded);

// Reads the record file root + name into *target. A missing file or one
// that does not decode fails and leaves *target as it was.
Error Unserialize(const std::string& name, gob::PuttingTable* target);
Error Unserialize(const std::string& name, gob::Int64Map* target);

}  // namespace storage

#endif  // QUORVEL_COMMON_STORAGE_SERIALIZE_H_
