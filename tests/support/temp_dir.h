// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
#ifndef QUORVEL_TESTS_SUPPORT_TEMP_DIR_H_
#define QUORVEL_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path, without a trailing "/".
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sends the process's log lines to a file of a fresh directory for the
// object's life, so that a test can look at what was logged.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Every line logged since the capture began.
  std::string Text() const;

 private:
  TempDir dir_;
};

// Lowers the limit on the size of files that this process writes, for the
// object's life: a write beyond it fails half way ("file too large"), also
// for a privileged user that permissions do not stop.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long old_limit_;
  void (*old_handler_)(int);
};

// Copies the tree at from into to, skipping what vanishes or cannot be read
// meanwhile: a test looks at the disk as a process killed at that moment
// leaves it, while background work may still change it.
void CopyTree(const std::string& from, const std::string& to);
// Makes the tree at to a copy of the tree at from.
void RestoreTree(const std::string& from, const std::string& to);

// The content of a file, or "" when it cannot be read.
std::string ReadFileText(const std::string& path);
// Makes text the whole content of the file at path; aborts the test binary
// on failure.
void WriteFileText(const std::string& path, const std::string& text);

}  // namespace testing_support

#endif  // QUORVEL_TESTS_SUPPORT_TEMP_DIR_H_
