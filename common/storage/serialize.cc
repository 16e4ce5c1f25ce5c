#include "common/storage/serialize.h"

#include "common/storage/atomic_file.h"
#include "common/storage/file_util.h"
#include "common/storage/storage.h"

namespace storage {

namespace {

// Reads the record file root + name and decodes it into *target, which
// keeps its value on any failure.
template <typename T, typename Decode>
Error ReadRecord(const std::string& name, T* target, Decode decode) {
  if (Root().empty()) return Error::New("no storage root");
  auto [bytes, err] = ReadFile(Root() + name);
  if (err) return err;
  auto decoded = decode(bytes);
  if (decoded.err) return decoded.err;
  *target = std::move(decoded.value);
  return Error();
}

}  // namespace

Error WriteRecord(const std::string& name, const Result<std::string>& encoded) {
  if (encoded.err) return encoded.err;
  // Before a root is set the file would land in the working directory.
  if (Root().empty()) return Error::New("no storage root");
  std::string path = Root() + name;
  if (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    (void)MkdirAll(path.substr(0, slash));  // a failure shows when the file is written
  }
  return ReplaceFile(path, encoded.value);
}

Error Serialize(const std::string& name, const gob::PuttingTable& value) {
  return WriteRecord(name, gob::EncodePutting(value));
}

Error Serialize(const std::string& name, const gob::Int64Map& value) {
  return WriteRecord(name, gob::EncodeInt64Map(value));
}

Error Unserialize(const std::string& name, gob::PuttingTable* target) {
  return ReadRecord(name, target, gob::DecodePutting);
}

Error Unserialize(const std::string& name, gob::Int64Map* target) {
  return ReadRecord(name, target, gob::DecodeInt64Map);
}

}  // namespace storage
