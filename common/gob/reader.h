// Reading one gob stream: its messages, the type definitions it carries, and
// the walking and skipping of values by their wire types.
//
// A Reader takes messages from a Source, learns every definition up to the
// first value and hands out that value's body. Typed decoders (records.h)
// walk the body with the primitives of Cursor, ReadStruct and Skip. Every
// count is checked against the bytes that remain and nesting is bounded, so
// no input can make a reader allocate beyond its size, read out of bounds or
// recurse without end.
#ifndef QUORVEL_COMMON_GOB_READER_H_
#define QUORVEL_COMMON_GOB_READER_H_

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/gob/wire.h"

namespace gob {

// A type definition learned from a stream.
struct WireType {
  enum Kind { kArray, kSlice, kStruct, kMap, kGobEncoder, kBinaryMarshaler, kTextMarshaler };
  Kind kind = kStruct;
  int64_t id = 0;
  std::string_view name;
  int64_t key = 0;   // kMap
  int64_t elem = 0;  // kMap, kSlice, kArray
  uint32_t first_field = 0, num_fields = 0;  // kStruct: range in the reader's field list
};

struct WireField {
  std::string_view name;
  int64_t id;
};

// The messages of one stream.
class Source {
 public:
  virtual ~Source() = default;
  // The content of the next message. The view stays valid for the source's
  // life. Fails at the end of the data or on a count that the data cannot hold.
  virtual Error Next(std::string_view* message) = 0;
};

// A stream held in memory.
class BufferSource : public Source {
 public:
  explicit BufferSource(std::string_view data) : data_(data) {}
  Error Next(std::string_view* message) override;

 private:
  Cursor data_;
};

// A stream read from a file descriptor, one message at a time. Without
// read_ahead nothing after the messages that the reader asks for is read;
// with it, reads go in small blocks (a record takes one or two reads) and
// at most one block more than the messages is read, whatever follows them.
// A message whose count would take the stream beyond limit bytes fails
// before its bytes are read.
class FdSource : public Source {
 public:
  explicit FdSource(int fd, bool read_ahead = false, size_t limit = SIZE_MAX)
      : fd_(fd), block_(read_ahead ? 4096 : 0), limit_(limit) {}
  Error Next(std::string_view* message) override;

 private:
  // Reads ahead until n bytes are buffered; false at the end of the file
  // (err stays none) or on a read failure (err set).
  bool Buffer(size_t n, Error* err);
  int fd_;
  size_t block_;       // least bytes asked of each read
  size_t limit_;       // most bytes of the stream's messages and counts
  uint64_t taken_ = 0;  // bytes of messages and counts handed out so far
  std::string ahead_;  // bytes read and not yet handed out start at used_
  size_t used_ = 0;
  std::deque<std::string> messages_;
};

Error ErrUnexpectedEOF();
Error ErrMismatch(std::string_view what);

class Reader {
 public:
  // Deepest nesting of values that a reader (and the cached view body's
  // writer) follows: far beyond any record or real body, and small enough
  // for a thread with a small stack (128 KiB). A view body nested deeper is
  // shown uncached.
  static constexpr int kMaxDepth = 100;

  explicit Reader(Source* source) : source_(source) {
    // One allocation each for the usual streams (a record and its table).
    types_.reserve(4);
    fields_.reserve(16);
  }

  // Reads definitions up to the first value; *id is the value's type and
  // *body its encoding (for a non-struct type the leading 00 is consumed).
  Error NextValue(int64_t* id, Cursor* body);

  // The definition of id, or nullptr when the stream has not defined it.
  const WireType* Lookup(int64_t id) const;
  std::span<const WireField> FieldsOf(const WireType& t) const {
    return {fields_.data() + t.first_field, t.num_fields};
  }

  // Skips one value of type id.
  Error Skip(int64_t id, Cursor& c, int depth) const;

  // Walks one struct value of type t: for each field present, calls
  // on_field(const WireField&, Cursor&, bool* taken) -> Error; a field not
  // taken is skipped by its type.
  template <typename OnField>
  Error ReadStruct(const WireType& t, Cursor& c, int depth, OnField&& on_field) const {
    if (depth > kMaxDepth) return Error::New("gob: nesting too deep");
    auto fields = FieldsOf(t);
    uint64_t field = UINT64_MAX;  // -1: deltas count from before field 0
    for (;;) {
      uint64_t delta;
      if (!c.Uint(&delta)) return ErrUnexpectedEOF();
      if (delta == 0) return Error();
      if (delta > fields.size() || field + delta >= fields.size())
        return Error::New("gob: field number out of range");
      field += delta;
      bool taken = false;
      if (Error err = on_field(fields[field], c, &taken)) return err;
      if (!taken) {
        if (Error err = Skip(fields[field].id, c, depth + 1)) return err;
      }
    }
  }

  // Reads a table's count, checked against the bytes that remain (every
  // entry takes at least two).
  static Error Count(Cursor& c, uint64_t* n, int min_bytes_each);

  // The definition of id when it is a table with the given key and element
  // types (element 0: any), else a mismatch.
  Error MapOf(int64_t id, int64_t key, int64_t elem, const WireType** t, std::string_view what) const;
  Error StructOf(int64_t id, const WireType** t, std::string_view what) const;

 private:
  Error Define(int64_t id, Cursor& c);
  Error ReadCommon(Cursor& c, WireType* t);
  Error ReadInner(int field, Cursor& c, WireType* t);
  Error SkipInterface(Cursor& c) const;

  Source* source_;
  std::vector<WireType> types_;
  std::vector<WireField> fields_;
  // Index over types_ once a stream defines more than a few types.
  std::unordered_map<int64_t, uint32_t> index_;
};

}  // namespace gob

#endif  // QUORVEL_COMMON_GOB_READER_H_
