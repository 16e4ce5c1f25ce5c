// Byte streams with scripted behaviour, for tests of code that reads and
// writes through io::Reader and io::Writer.
#ifndef QUORVEL_TESTS_SUPPORT_IO_FAKES_H_
#define QUORVEL_TESTS_SUPPORT_IO_FAKES_H_

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/io/io.h"

namespace testing_io {

// One read's outcome: these bytes (at most the caller's buffer) and this
// failure.
struct Step {
  std::string bytes;
  Error err;
};

// Plays its steps in order, one per Read; after the last step every read
// reports the end of the stream.
class ScriptedReader : public io::Reader {
 public:
  explicit ScriptedReader(std::vector<Step> steps) : steps_(std::move(steps)) {}
  io::ReadResult Read(char* buf, size_t len) override {
    ++reads_;
    if (next_ == steps_.size()) return {0, io::kEOF};
    const Step& s = steps_[next_++];
    size_t n = std::min(len, s.bytes.size());
    std::memcpy(buf, s.bytes.data(), n);
    return {n, s.err};
  }
  int reads() const { return reads_; }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
  int reads_ = 0;
};

// Accepts the first `budget` writes, then fails every write with err.
class FailingWriter : public io::Writer {
 public:
  FailingWriter(int budget, Error err) : budget_(budget), err_(std::move(err)) {}
  Error Write(std::string_view data) override {
    if (budget_-- <= 0) return err_;
    out_.append(data);
    return Error();
  }
  const std::string& str() const { return out_; }

 private:
  int budget_;
  Error err_;
  std::string out_;
};

}  // namespace testing_io

#endif  // QUORVEL_TESTS_SUPPORT_IO_FAKES_H_
