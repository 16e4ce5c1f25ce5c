/*
 * Keeps the storage root in one process-wide, mutex-guarded State and offers whole-file writes and
 * copies that go through ReplaceFile or AtomicFile. Path stores the root before it creates any
 * directory, so Root returns it even when creation fails. Copy and CopyNew share CopyFile and
 * differ only in the commit used.
 */
#include "common/storage/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/no_destructor.h"
#include "common/storage/atomic_file.h"
#include "common/storage/file_util.h"
#include "common/storage/unique_fd.h"

namespace storage {

namespace {

struct State {
  std::mutex mu;
  std::string root;
};

State& state() {
  static NoDestructor<State> s;
  return *s;
}

}  // namespace

void Path(std::string root) {
  // "data" becomes "data/" and "data/" stays as it is; an empty root becomes "/".
  if (root.empty() || root.back() != '/') root += '/';
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.root = root;
  }
  (void)MkdirAll(root);  // a failure shows when a file is written
  // Stale temporaries are removed only after each directory has been made, at the root and then in
  // each collection directory.
  RemoveStaleTemps(root);
  for (const char* sub : {"favorite/0", "favorite/1", "note/0", "note/1"}) {
    (void)MkdirAll(root + sub);
    RemoveStaleTemps(root + sub);
  }
}

std::string Root() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.root;
}

bool Exists(const std::string& path) {
  struct stat st;
  // A zero-byte file counts as absent, just like a missing one.
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

Result<int64_t> Write(const std::string& path, std::string_view bytes) {
  if (Error err = ReplaceFile(path, bytes)) return {0, err};
  return {static_cast<int64_t>(bytes.size()), Error()};
}

namespace {

// Copies src over dst, or only into a missing dst unless replace.
Result<int64_t> CopyFile(const std::string& dst, const std::string& src, bool replace) {
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return {0, PathError("open", src, errno)};
  AtomicFile out(dst);
  if (Error err = out.Open()) return {0, err};
  // With 64 KiB reads, a 200000-byte source takes three full reads, one of 3392 bytes, and a final
  // read of 0 that ends the loop.
  char buf[64 * 1024];
  int64_t total = 0;
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is repeated rather than failing the copy.
      if (errno == EINTR) continue;
      return {0, PathError("read", src, errno)};
    }
    if (n == 0) break;
    if (Error err = out.Write(std::string_view(buf, static_cast<size_t>(n)))) return {0, err};
    total += n;
  }
  if (Error err = replace ? out.Commit() : out.CommitNew()) return {0, err};
  return {total, Error()};
}

}  // namespace

Result<int64_t> Copy(const std::string& dst, const std::string& src) { return CopyFile(dst, src, true); }

Result<int64_t> CopyNew(const std::string& dst, const std::string& src) {
  struct stat st;
  // lstat also sees a symlink whose target is missing. This check only avoids the copy work when
  // dst exists; the final commit is still CommitNew.
  if (::lstat(dst.c_str(), &st) == 0) return {0, Error::New(dst + " exists")};  // spares the copy
  return CopyFile(dst, src, false);
}

namespace internal {

void ResetForTesting() {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.root.clear();
}

}  // namespace internal

}  // namespace storage
