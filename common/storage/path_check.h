// Checks for texts from outside (packets, the server, the host) that become
// parts of a path inside the store.
#ifndef QUORVEL_COMMON_STORAGE_PATH_CHECK_H_
#define QUORVEL_COMMON_STORAGE_PATH_CHECK_H_

#include <cstddef>
#include <string_view>

#include "common/error.h"

namespace storage {

// The start of a temporary file's name (atomic_file.h).
inline constexpr std::string_view kTempPrefix = ".tmp~";

// True when name has the form of a temporary file's name: kTempPrefix,
// decimal digits, ".", decimal digits. No stored file may take that form.
bool IsTempName(std::string_view name);

// Longest text that SafeComponent accepts: the file systems' common limit of
// one directory entry's name.
inline constexpr size_t kMaxComponent = 255;

// True when text names one entry of a directory and nothing else: it is not
// empty nor longer than kMaxComponent, holds no "/", no NUL and no other
// control character (bytes below 0x20, and 0x7f), is neither "." nor "..",
// and does not have the form of a temporary file's name. Every text from
// outside that becomes part of a path passes this rule first.
bool SafeComponent(std::string_view text);

// True when text is exactly two safe components joined by one "/", such as
// a conversation and a file in it.
bool SafeRelativeFile(std::string_view text);

// Fails with "unsafe <what>" unless SafeComponent(text). The text itself is
// left out of the failure, which may end up in a log line.
Error CheckComponent(std::string_view what, std::string_view text);

// Fails with "unsafe <what>" unless SafeRelativeFile(text).
Error CheckRelativeFile(std::string_view what, std::string_view text);

}  // namespace storage

#endif  // QUORVEL_COMMON_STORAGE_PATH_CHECK_H_
