#include "common/storage/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "common/storage/unique_fd.h"

namespace storage {

namespace {

// The start of a document's temporary name: no store's temporary and no
// file a user keeps takes it.
constexpr std::string_view kDocumentTempPrefix = ".snapwell~";

// Whether documents may be written to a file without a name (a test seam
// turns it off).
std::atomic<bool> unnamed_documents{true};

// A name beside path that no other writer uses: the prefix, the process and
// a counter. Short whatever the target's name, so that every name that can
// be written directly can be written through a temporary too.
std::string TempName(const std::string& path, std::string_view prefix) {
  static std::atomic<uint64_t> counter{0};
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  char name[64];
  snprintf(name, sizeof name, "%.*s%ld.%llu", static_cast<int>(prefix.size()), prefix.data(),
           static_cast<long>(::getpid()),
           static_cast<unsigned long long>(counter.fetch_add(1, std::memory_order_relaxed)));
  return dir + name;
}

// The temporary name for a file of that mode.
std::string TempName(const std::string& path, FileMode mode) {
  return TempName(path, mode == FileMode::kDocument ? kDocumentTempPrefix : kTempPrefix);
}

bool Digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The directory of path, for an unnamed file there.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Locks the temporary file fd for its writer. Returns 0, the errno of a
// failure, or ENOENT when a cleaner removed the file before the lock was
// had (the writer then takes another name).
int LockTemp(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  return st.st_nlink > 0 ? 0 : ENOENT;
}

// What RemoveAbandoned may take: in a store anything under a temporary's
// name is ours; in a user's directory only a regular file is.
enum class Leftover { kAnyFile, kRegularFile };

// Removes the temporary file at path unless a writer holds its lock.
bool RemoveAbandoned(const std::string& path, Leftover kind = Leftover::kAnyFile) {
  struct stat held, named;
  // Nothing but a regular file is opened, so no pipe or device sees an open.
  if (kind == Leftover::kRegularFile && (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode))) {
    return false;
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // a writer is at work
  // Still the file that was locked under that name.
  if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
  if (kind == Leftover::kRegularFile && !S_ISREG(held.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

// Removes from dir the documents' temporaries whose writers are gone: a
// writer killed before its rename (only where the file system has no
// unnamed files, or between naming and renaming) leaves one. The lock a
// writer holds until the rename, not the process id in the name, tells
// which are abandoned, so a reused id or a writer in another process
// namespace changes nothing.
void RemoveAbandonedDocumentTemps(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::string path = dir;
  if (path.back() != '/') path += '/';
  const size_t base = path.size();
  while (const dirent* e = ::readdir(d)) {
    if (!IsDocumentTempName(e->d_name)) continue;
    path.resize(base);
    path += e->d_name;
    RemoveAbandoned(path, Leftover::kRegularFile);
  }
  ::closedir(d);
}

// A document replaces a regular file or takes a free name; a pipe, a link,
// a directory or a device at its path is left as it is.
Error CheckDocumentTarget(const std::string& path, struct stat* existing, bool* exists) {
  *exists = ::lstat(path.c_str(), existing) == 0;
  if (*exists && !S_ISREG(existing->st_mode)) return Error::New("open " + path + ": not a regular file");
  return Error();
}

}  // namespace

AtomicFile::AtomicFile(std::string path, FileMode mode) : path_(std::move(path)), mode_(mode) {}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  unnamed_ = false;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  ReleaseLock();
}

void AtomicFile::ReleaseLock() {
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

Error AtomicFile::Open() {
  Discard();
  mode_t create = 0777;
  struct stat existing;
  bool keep = false;
  if (mode_ == FileMode::kDocument) {
    // An existing file's mode is set once the temporary file is ours; until
    // then nobody else may open it.
    if (Error err = CheckDocumentTarget(path_, &existing, &keep)) return err;
    // A document's directory belongs to the user and other programs: of its
    // entries only our own abandoned temporaries are removed. The content
    // is written to a file without a name, which a killed writer cannot
    // leave behind; it is named just before the rename, through /proc.
    RemoveAbandonedDocumentTemps(DirectoryOf(path_));
    create = keep ? 0600 : 0666;
    const int fd = unnamed_documents.load(std::memory_order_relaxed) && ::access("/proc/self/fd", X_OK) == 0
                       ? ::open(DirectoryOf(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, create)
                       : -1;
    if (fd >= 0) {
      fd_ = fd;
      unnamed_ = true;
      return keep ? KeepMode(existing.st_mode) : Error();
    }
    // A file system without unnamed files: a named temporary, locked as in
    // a store, under a document's temporary name.
  }
  for (;;) {
    std::string temp = TempName(path_, mode_);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = std::move(temp);
      if (int err = LockTemp(fd_)) {
        if (err == ENOENT) temp_.clear();  // removed: the name may be someone else's now
        Discard();
        if (err == ENOENT) continue;
        return PathError("lock", path_, err);
      }
      // A second descriptor keeps the lock from the close to the rename.
      lock_fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
      if (lock_fd_ < 0) {
        int err = errno;
        Discard();
        return PathError("open", path_, err);
      }
      return keep ? KeepMode(existing.st_mode) : Error();
    }
    if (errno == EEXIST) continue;  // a leftover of an earlier process with our pid
    if (errno == EINTR) continue;
    return PathError("open", path_, errno);
  }
}

Error AtomicFile::KeepMode(mode_t mode) {
  // The permission bits carry over; set-uid and set-gid never do, as for any
  // file whose content is written anew.
  if (::fchmod(fd_, mode & 07777 & ~mode_t{S_ISUID | S_ISGID}) != 0) {
    int err = errno;
    Discard();
    return PathError("chmod", path_, err);
  }
  return Error();
}

Error AtomicFile::NameUnnamed() {
  if (!unnamed_) return Error();
  // Locked like a named temporary, so that no cleaner takes it once named.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || (lock_fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0)) < 0) {
    int err = errno;
    Discard();
    return PathError("lock", path_, err);
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (;;) {
    std::string temp = TempName(path_, mode_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_ = std::move(temp);
      unnamed_ = false;
      return Error();
    }
    if (errno == EEXIST || errno == EINTR) continue;
    int err = errno;
    Discard();
    return PathError("link", path_, err);
  }
}

Error AtomicFile::Write(std::string_view bytes) {
  if (fd_ < 0) return PathError("write", path_, EBADF);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      Discard();
      return PathError("write", path_, err);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error AtomicFile::SyncDocument() {
  if (mode_ != FileMode::kDocument || fd_ < 0) return Error();
  // A document's content is on the disk before its name is: a power cut
  // after the rename leaves the whole document, never an empty one.
  if (::fsync(fd_) != 0) {
    int err = errno;
    Discard();
    return PathError("sync", path_, err);
  }
  return Error();
}

Error AtomicFile::Close() {
  if (fd_ < 0) return PathError("write", path_, EBADF);
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) {
    int err = errno;
    Discard();
    return PathError("close", path_, err);
  }
  return Error();
}

Error AtomicFile::CommitNew() {
  if (Error err = NameUnnamed()) return err;
  if (Error err = Close()) return err;
  // A second name for the temporary file, made only where none exists.
  if (::link(temp_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    Discard();
    if (err == EEXIST) return Error::New(path_ + " exists");
    return PathError("link", path_, err);
  }
  Discard();  // the temporary name goes; the target keeps the content
  return Error();
}

Error AtomicFile::Commit() {
  if (Error err = SyncDocument()) return err;
  if (Error err = NameUnnamed()) return err;
  if (Error err = Close()) return err;
  struct stat existing;
  bool exists;
  // A document's directory, to sync the rename: opened before it, so that
  // one that cannot be opened (its writer may not read it) fails the write
  // while the earlier content is still in place.
  UniqueFd dir;
  if (mode_ == FileMode::kDocument) {
    // Looked at again: something else may have taken the name since Open.
    if (Error err = CheckDocumentTarget(path_, &existing, &exists)) {
      Discard();
      return err;
    }
    dir = UniqueFd(::open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
      int err = errno;
      Discard();
      return PathError("open directory of", path_, err);
    }
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    Discard();
    return PathError("rename", path_, err);
  }
  temp_.clear();
  ReleaseLock();
  // The rename itself reaches the disk before the document counts as
  // written.
  if (dir && ::fsync(dir.get()) != 0) return PathError("sync directory of", path_, errno);
  return Error();
}

int RemoveStaleTemps(const std::string& dir,
                     const std::function<void(std::string_view name, unsigned char type)>& also) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  int removed = 0;
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  const size_t base = path.size();
  while (const dirent* e = ::readdir(d)) {
    if (!IsTempName(e->d_name)) {
      if (also) also(e->d_name, e->d_type);
      continue;
    }
    path.resize(base);
    path += e->d_name;
    if (RemoveAbandoned(path)) ++removed;
  }
  ::closedir(d);
  return removed;
}

bool IsDocumentTempName(std::string_view name) {
  if (!name.starts_with(kDocumentTempPrefix)) return false;
  name.remove_prefix(kDocumentTempPrefix.size());
  const size_t dot = name.find('.');
  return dot != std::string_view::npos && Digits(name.substr(0, dot)) && Digits(name.substr(dot + 1));
}

void SetUnnamedDocumentsForTesting(bool available) {
  unnamed_documents.store(available, std::memory_order_relaxed);
}

Error ReplaceFile(const std::string& path, std::string_view bytes, FileMode mode) {
  AtomicFile file(path, mode);
  if (Error err = file.Open()) return err;
  if (Error err = file.Write(bytes)) return err;
  return file.Commit();
}

}  // namespace storage
