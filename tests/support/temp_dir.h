// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
#ifndef QUORVEL_TESTS_SUPPORT_TEMP_DIR_H_
#define QUORVEL_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace fake {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, without a trailing "/".
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The whole content of a file, "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace fake

#endif  // QUORVEL_TESTS_SUPPORT_TEMP_DIR_H_
