/*
 * Names attachment pieces, asks the server for a stored file's sum, and reads and writes file
 * descriptors, retrying calls that a signal interrupts (EINTR).
 */
#include "sdk/attach/pieces.h"

#include <unistd.h>

#include <cerrno>

#include "sdk/session_values.h"
#include "sdk/transport/serve.h"

namespace sdk {

// For example, name "a" and index 3 give "a.3".
std::string pieceName(std::string_view name, int64_t index) {
  std::string out(name);
  out += '.';
  out += std::to_string(index);
  return out;
}

std::string sum(const std::string& group, const std::string& name) {
  StrData reply;
  (void)serveJSON("sum", {{"token", sessionToken()}, {"group", group}, {"name", name}}, reply);
  // The call's error is dropped, and the reply's Data is returned as it stands.
  return reply.Data;
}

io::ReadResult FdReader::Read(char* buf, size_t len) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, len);
    if (n > 0) return {static_cast<size_t>(n), Error()};
    if (n == 0) return {0, io::kEOF};
    if (errno != EINTR) return {0, SysError("read", errno)};
  }
}

Error FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", errno);
    }
    // A short write is not an error: the rest is written on the next turn of the loop.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error ReadFull(int fd, char* buf, size_t len, size_t* n) {
  *n = 0;
  while (*n < len) {
    ssize_t got = ::read(fd, buf + *n, len - *n);
    // End of file ends the loop without an error, so *n may be less than len.
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return SysError("read", errno);
    }
    *n += static_cast<size_t>(got);
  }
  return Error();
}

}  // namespace sdk
