// An open file descriptor that closes itself.
#ifndef QUORVEL_COMMON_STORAGE_UNIQUE_FD_H_
#define QUORVEL_COMMON_STORAGE_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

namespace storage {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor; returns close's result (0 when none was open).
  int reset() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_ = -1;
};

}  // namespace storage

#endif  // QUORVEL_COMMON_STORAGE_UNIQUE_FD_H_
