#include "common/storage/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/storage/unique_fd.h"

namespace storage {

Error ReadFileInto(const std::string& path, std::string* out) {
  out->clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return PathError("open", path, errno);
  struct stat st;
  size_t chunk = 4096;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    chunk = static_cast<size_t>(st.st_size) + 1;  // one extra byte sees the end in one read
  }
  size_t used = 0;
  for (;;) {
    if (out->size() < used + chunk) out->resize(used + chunk);
    ssize_t n = ::read(fd.get(), out->data() + used, out->size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      out->clear();
      return PathError("read", path, err);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    chunk = 4096;
  }
  out->resize(used);
  return Error();
}

Result<std::string> ReadFile(const std::string& path) {
  Result<std::string> r;
  r.err = ReadFileInto(path, &r.value);
  return r;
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
