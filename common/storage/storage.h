// The storage root and whole-file helpers beside the message store.
//
// The root holds the favorite and note collections ("favorite/0",
// "favorite/1", "note/0", "note/1") and the record files of the engine.
// Every whole-file write below is atomic (see atomic_file.h).
#ifndef QUORVEL_COMMON_STORAGE_STORAGE_H_
#define QUORVEL_COMMON_STORAGE_STORAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace storage {

// Makes root, with a "/" appended when it lacks one, the storage root and
// creates it with the collection directories, removing from them the
// temporary files that killed processes left. Failures are ignored.
void Path(std::string root);

// The storage root, ending with "/"; empty before Path.
std::string Root();

// True when path can be examined and is larger than 0 bytes.
bool Exists(const std::string& path);

// Makes bytes the whole content of path (created with permissions 0777).
// Returns the count written; on failure the count is 0 and the file keeps
// its previous content.
Result<int64_t> Write(const std::string& path, std::string_view bytes);

// Makes the content of src the whole content of dst (created with
// permissions 0777). Returns the count copied; on failure the count is 0
// and dst keeps its previous content.
Result<int64_t> Copy(const std::string& dst, const std::string& src);

// Like Copy, but only into a dst that does not exist yet: an existing dst
// (any file, also one made meanwhile) is left as it is and the copy fails
// with "<dst> exists".
Result<int64_t> CopyNew(const std::string& dst, const std::string& src);

namespace internal {
// Forgets the storage root (tests).
void ResetForTesting();
}  // namespace internal

}  // namespace storage

#endif  // QUORVEL_COMMON_STORAGE_STORAGE_H_
