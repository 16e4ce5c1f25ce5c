// Small file-system helpers with Go-like failure texts.
#ifndef QUORVEL_COMMON_STORAGE_FILE_UTIL_H_
#define QUORVEL_COMMON_STORAGE_FILE_UTIL_H_

#include <string>

#include "common/error.h"

namespace storage {

// Reads the whole file at path into *out (replacing its content).
// Fails with "open <path>: ..." or "read <path>: ...".
Error ReadFileInto(const std::string& path, std::string* out);

// The whole content of the file at path.
Result<std::string> ReadFile(const std::string& path);

// The whole content of the regular file at path when it holds at most limit
// bytes. Anything else fails without reading past the limit or waiting: a
// path that is no regular file (a directory, a device, a FIFO) with
// "read <path>: not a regular file", a longer file with
// "read <path>: over <limit> bytes".
Result<std::string> ReadRegularFile(const std::string& path, size_t limit);

// Empties the open file fd (at path, for the failure text) when it holds
// bytes; an empty file is left alone. Emptying a new file costs: the file
// system then writes it out at its close, ahead of any later removal.
// Fails with "stat <path>: ..." or "truncate <path>: ...".
Error EmptyIfHeld(int fd, const std::string& path);

// Creates dir and its missing parents with permissions 0777 (less the
// umask). An existing directory is no failure.
Error MkdirAll(const std::string& dir);

}  // namespace storage

#endif  // QUORVEL_COMMON_STORAGE_FILE_UTIL_H_
