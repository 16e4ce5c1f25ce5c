/*
 * Reads whole files, either of any kind or only regular files up to a size limit, empties an open
 * file, and creates a directory with its missing parents. Each system-call failure comes back as a
 * PathError naming the operation, the path and errno; the other refusals use an Error::New text.
 * Both reads retry on EINTR and grow one string buffer in place, and MkdirAll recurses to create
 * each missing parent before its child.
 */
#include "common/storage/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/storage/unique_fd.h"

namespace storage {

Error EmptyIfHeld(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return PathError("stat", path, errno);
  // Truncation happens only when there are bytes to drop; an empty file gets no ftruncate call at
  // all.
  if (st.st_size > 0 && ::ftruncate(fd, 0) != 0) return PathError("truncate", path, errno);
  return Error();
}

Error ReadFileInto(const std::string& path, std::string* out) {
  // Cleared first, so a failed open leaves *out empty rather than holding its earlier content.
  out->clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return PathError("open", path, errno);
  struct stat st;
  size_t chunk = 4096;
  // For a non-empty regular file the first buffer is its size plus one, e.g. 11 bytes for a
  // 10-byte file; pipes, devices and empty files start with 4096.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    chunk = static_cast<size_t>(st.st_size) + 1;  // one extra byte sees the end in one read
  }
  size_t used = 0;
  for (;;) {
    // The buffer only grows: each round makes room for chunk more bytes after those read so far.
    // After the first read chunk is 4096, so a 10-byte file's buffer grows from 11 to 4106 before
    // the read that returns 0.
    if (out->size() < used + chunk) out->resize(used + chunk);
    ssize_t n = ::read(fd.get(), out->data() + used, out->size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // A read error discards the partial content, so a cut-off file is never returned as success.
      out->clear();
      return PathError("read", path, err);
    }
    // A read of zero bytes marks the end of the file; the string is then cut to the bytes actually
    // read.
    if (n == 0) break;
    used += static_cast<size_t>(n);
    chunk = 4096;
  }
  out->resize(used);
  return Error();
}

Result<std::string> ReadFile(const std::string& path) {
  Result<std::string> r;
  // ReadFileInto leaves value empty on each of its failure paths, so a failed Result carries no
  // partial content.
  r.err = ReadFileInto(path, &r.value);
  return r;
}

Result<std::string> ReadRegularFile(const std::string& path, size_t limit) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return {{}, PathError("open", path, errno)};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return {{}, PathError("stat", path, errno)};
  // Any kind other than a regular file is refused before the first read, so a FIFO or /dev/zero is
  // never read from.
  if (!S_ISREG(st.st_mode)) return {{}, Error::New("read " + path + ": not a regular file")};
  const Error tooLong = Error::New("read " + path + ": over " + std::to_string(limit) + " bytes");
  // A file that is already longer than limit is refused on its stat size alone.
  if (static_cast<uint64_t>(st.st_size) > limit) return {{}, tooLong};
  // Room for one byte more than the file holds shows a file that grew meanwhile.
  std::string out(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (used > limit) return {{}, tooLong};
      // The buffer fills up only if the file grew after fstat; it then doubles, capped at limit +
      // 1. With limit 16 and a stat size of 3 it goes 4, 8, 16, 17, and once 17 bytes are read
      // used exceeds the limit and the call fails as too long.
      out.resize(std::min(limit + 1, used * 2));
    }
    ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, PathError("read", path, errno)};
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > limit) return {{}, tooLong};
  out.resize(used);
  return {std::move(out), Error()};
}

Error MkdirAll(const std::string& dir) {
  if (dir.empty()) return Error();
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Error() : PathError("mkdir", path, ENOTDIR);
  }
  size_t slash = path.rfind('/');
  // No parent is made for a single relative name, nor for a child of the root, where the slash
  // sits at index 0.
  if (slash != std::string::npos && slash > 0) {
    if (Error err = MkdirAll(path.substr(0, slash))) return err;
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    int err = errno;
    // Another thread may have made it in the meantime.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return PathError("mkdir", path, err);
  }
  return Error();
}

}  // namespace storage
