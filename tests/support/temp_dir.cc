/*
 * Filesystem helpers for tests. TempDir makes a unique directory with mkdtemp, then restores owner
 * permissions before removing it recursively. LogCapture logs into such a directory, and
 * FileSizeLimit temporarily lowers RLIMIT_FSIZE. Failing to create a directory or write a file
 * aborts. Removal, copying and reading ignore errors.
 */
#include "tests/support/temp_dir.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/logger/logger.h"

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

namespace {

// Gives the owner full access to dir and every directory below it, so that
// a test that took some away cannot keep its files from being removed.
void OpenUp(const std::filesystem::path& dir) {
  std::error_code ec;
  // Adding owner_all keeps every other permission bit. Errors are ignored so that removal still
  // goes ahead.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // Symlinked directories are skipped, so permissions outside the tree are never changed.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) OpenUp(entry.path());
  }
}

}  // namespace

TempDir::~TempDir() {
  OpenUp(path_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

LogCapture::LogCapture() { logger::Path(dir_.path()); }

LogCapture::~LogCapture() { logger::internal::ResetForTesting(); }

std::string LogCapture::Text() const {
  std::string text;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path(), ec)) {
    text += ReadFileText(entry.path().string());
  }
  return text;
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
  // process.
  old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  ::getrlimit(RLIMIT_FSIZE, &limit);
  old_limit_ = limit.rlim_cur;
  // Only the soft limit is lowered and the hard limit stays, so the destructor can raise it back.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit;
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = old_limit_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, old_handler_);
}

void CopyTree(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(to, ec);
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    // The relative path keeps the source layout under to.
    const fs::path target = fs::path(to) / fs::relative(it->path(), from, ec);
    if (it->is_directory(ec)) {
      fs::create_directories(target, ec);
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    }
    // Clearing ec means a failure on one entry does not end the walk; only a failed step of the
    // iterator does.
    ec.clear();
  }
}

void RestoreTree(const std::string& from, const std::string& to) {
  std::error_code ec;
  // Removing to first ensures that files absent from from do not survive.
  std::filesystem::remove_all(to, ec);
  CopyTree(from, to);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream state covers both a failed open and a failed write.
  if (!out) {
    std::perror(path.c_str());
    std::abort();
  }
}

}  // namespace testing_support
