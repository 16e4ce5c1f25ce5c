// Byte streams: the reading and writing ends that copies, sums and the
// record codecs work on, and string-backed ends for memory buffers.
#ifndef QUORVEL_COMMON_IO_IO_H_
#define QUORVEL_COMMON_IO_IO_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace io {

// The end of a stream. A reader reports it as its failure once no more
// bytes will come; compare with `err == io::kEOF`.
inline const Error kEOF = Error::New("EOF");

// What one read delivered: n bytes, and a failure (kEOF at the end). Bytes
// may come together with a failure; the caller uses them first.
struct ReadResult {
  size_t n = 0;
  Error err;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to len bytes into buf. May deliver fewer, even 0 without a
  // failure; callers read again.
  virtual ReadResult Read(char* buf, size_t len) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data, or fails.
  virtual Error Write(std::string_view data) = 0;
};

// Reads a byte string that outlives the reader.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}
  ReadResult Read(char* buf, size_t len) override {
    if (data_.empty()) return {0, kEOF};
    size_t n = std::min(len, data_.size());
    data_.copy(buf, n);
    data_.remove_prefix(n);
    return {n, Error()};
  }

 private:
  std::string_view data_;
};

// Appends everything written to a string.
class StringWriter : public Writer {
 public:
  Error Write(std::string_view data) override {
    out_.append(data);
    return Error();
  }
  const std::string& str() const { return out_; }

 private:
  std::string out_;
};

}  // namespace io

#endif  // QUORVEL_COMMON_IO_IO_H_
