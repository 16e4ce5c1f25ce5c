/*
 * Splits a gob stream into messages, learns its type definitions and walks or skips values by
 * type. Two sources cut the stream into count-prefixed messages: one over memory, one over a file
 * descriptor with optional read-ahead and a byte limit. Reader::NextValue pulls messages and hands
 * each negative id to Define, which parses one wireType part through ReadInner and ReadCommon into
 * types_ and fields_. It stops at the first positive id, the value. Skip and ReadStruct recurse
 * through any defined type under kMaxDepth, and Count bounds every count by the bytes left.
 */
#include "common/gob/reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace gob {

namespace {

// Lookup scans types_ linearly until more than this many types are defined; then Define builds
// index_.
constexpr size_t kIndexFrom = 8;
// Smallest step by which FdSource::Next grows a message buffer past what was read ahead. Later
// steps match what is already held, so the buffer doubles only as data actually arrives.
constexpr size_t kFirstChunk = 4096;

}  // namespace

Error ErrUnexpectedEOF() { return Error::New("gob: unexpected EOF"); }

Error ErrMismatch(std::string_view what) {
  return Error::New("gob: type mismatch for " + std::string(what));
}

// Each message is an unsigned count followed by that many bytes. The views point into the caller's
// data and live as long as it does.
Error BufferSource::Next(std::string_view* message) {
  // A plain "EOF" only when no bytes remain; a cut-off count or body below gives unexpected EOF
  // instead.
  if (data_.empty()) return Error::New("EOF");
  uint64_t n;
  Cursor sub;
  if (!data_.Uint(&n)) return ErrUnexpectedEOF();
  if (!data_.Sub(n, &sub)) return ErrUnexpectedEOF();
  *message = std::string_view(sub.pos(), n);
  return Error();
}

bool FdSource::Buffer(size_t n, Error* err) {
  // Consumed bytes are dropped only when the free tail cannot hold n. Example: size 12, used_ 10,
  // n 5 leaves 2 < 5, so the first 10 bytes are erased.
  if (used_ > 0 && ahead_.size() - used_ < n) {
    ahead_.erase(0, used_);
    used_ = 0;
  }
  while (ahead_.size() - used_ < n) {
    size_t have = ahead_.size();
    // Without read_ahead block_ is 0, so each read asks only for the missing bytes and never reads
    // past the message. Example: 1 byte held and n 3 asks for 2.
    ahead_.resize(have + std::max(block_, n - (have - used_)));
    ssize_t got = ::read(fd_, ahead_.data() + have, ahead_.size() - have);
    // Trim back to what arrived; a negative result counts as zero, so the string never holds bytes
    // that were not read.
    ahead_.resize(have + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = SysError("read", errno);
      return false;
    }
    // End of file: false with err left untouched, which callers read as a clean end.
    if (got == 0) return false;
  }
  return true;
}

// Reads the count header first. A first byte below 128 is the count itself; otherwise its negation
// is the number of big-endian count bytes that follow. Example: FE is -2 as int8, so 2 count
// bytes; 01 00 then give n = 256 with header 3.
Error FdSource::Next(std::string_view* message) {
  Error err;
  if (!Buffer(1, &err)) return err ? err : Error::New("EOF");
  unsigned char first = static_cast<unsigned char>(ahead_[used_]);
  uint64_t n = first;
  size_t header = 1;
  if (first >= 128) {
    size_t len = static_cast<size_t>(-static_cast<int8_t>(first));
    // More than 8 count bytes cannot fit in a uint64.
    if (len > 8) return Error::New("gob: bad message count");
    header += len;
    if (!Buffer(header, &err)) return err ? err : ErrUnexpectedEOF();
    n = 0;
    for (size_t i = 1; i < header; i++) n = n << 8 | static_cast<unsigned char>(ahead_[used_ + i]);
  }
  // Checking n against limit_ first lets the second test subtract instead of add, so nothing
  // overflows. Example: limit 100, taken_ 90, header 1, n 20 gives 91 > 80 and fails before the
  // body is read.
  if (n > limit_ || taken_ + header > limit_ - n) {
    return Error::New("gob: stream over " + std::to_string(limit_) + " bytes");
  }
  taken_ += header + n;
  used_ += header;
  // What was read ahead first, then the rest straight from the file, grown
  // with the data that actually arrives: a large count on a short file
  // costs no more memory than the file.
  std::string& buf = messages_.emplace_back();
  size_t have = static_cast<size_t>(std::min<uint64_t>(n, ahead_.size() - used_));
  buf.assign(ahead_, used_, have);
  used_ += have;
  while (have < n) {
    // Chunk is the remainder or the larger of what is held and kFirstChunk. Example: for n of one
    // million and nothing buffered, the buffer grows to 4096, 8192, 16384 bytes and so on.
    size_t chunk = std::min<uint64_t>(n - have, std::max(have, kFirstChunk));
    buf.resize(have + chunk);
    size_t want = have + chunk;
    while (have < want) {
      ssize_t got = ::read(fd_, buf.data() + have, want - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return SysError("read", errno);
      // The file ended inside the message.
      if (got == 0) return ErrUnexpectedEOF();
      have += static_cast<size_t>(got);
    }
  }
  *message = buf;
  return Error();
}

// Pointers returned point into types_. They stay good only until a later Define appends and
// possibly reallocates.
const WireType* Reader::Lookup(int64_t id) const {
  if (!index_.empty()) {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &types_[it->second];
  }
  for (const WireType& t : types_)
    if (t.id == id) return &t;
  return nullptr;
}

// Loops over messages: a negative id defines type -id and the loop goes on; a positive id starts
// the value and ends the loop.
Error Reader::NextValue(int64_t* id, Cursor* body) {
  for (;;) {
    std::string_view message;
    if (Error err = source_->Next(&message)) return err;
    Cursor c(message);
    int64_t tid;
    if (!c.Int(&tid)) return ErrUnexpectedEOF();
    if (tid == 0) return Error::New("gob: invalid type id 0");
    // A positive id must be built in or already defined in this stream.
    if (tid > 0) {
      if (tid != kBool && tid != kInt && tid != kUint && tid != kFloat && tid != kBytes &&
          tid != kString && tid != kComplex && tid != kInterface && Lookup(tid) == nullptr)
        return Error::New("gob: unknown type id");
      const WireType* t = Lookup(tid);
      // Non-struct values begin with a zero delta, which is consumed here so callers start at the
      // value itself. Struct bodies begin directly with field deltas.
      if (t == nullptr || t->kind != WireType::kStruct) {
        uint64_t zero;
        if (!c.Uint(&zero)) return ErrUnexpectedEOF();
        if (zero != 0) return Error::New("gob: corrupted data: non-zero delta for singleton");
      }
      *id = tid;
      *body = c;
      return Error();
    }
    // INT64_MIN has no positive negation.
    if (tid == INT64_MIN) return Error::New("gob: bad type id");
    if (Error err = Define(-tid, c)) return err;
  }
}

// CommonType: Name (0), Id (1).
Error Reader::ReadCommon(Cursor& c, WireType* t) {
  // Starts at UINT64_MAX so deltas wrap onto field numbers. Delta 1 lands on Name (0) and delta 2
  // goes straight to Id (1); anything beyond 1 is rejected.
  uint64_t field = UINT64_MAX;
  for (;;) {
    uint64_t delta;
    if (!c.Uint(&delta)) return ErrUnexpectedEOF();
    if (delta == 0) return Error();
    if (delta > 2 || field + delta > 1) return Error::New("gob: bad type definition");
    field += delta;
    bool ok = field == 0 ? c.Bytes(&t->name) : c.Int(&t->id);
    if (!ok) return ErrUnexpectedEOF();
  }
}

// One of wireType's parts; `field` is its field number in wireType. Every
// part starts with CommonType (0); arrayType has Elem (1), Len (2);
// sliceType Elem (1); structType Field (1); mapType Key (1), Elem (2).
Error Reader::ReadInner(int field, Cursor& c, WireType* t) {
  // Highest field number of each part, indexed by the part's field in wireType. That same number
  // is cast to Kind, so the enum order must follow wireType's.
  static constexpr int kLastField[] = {2, 1, 1, 2, 0, 0, 0};
  t->kind = static_cast<WireType::Kind>(field);
  // Struct fields are appended to the shared fields_, and the type keeps its slice of it by start
  // and count.
  t->first_field = static_cast<uint32_t>(fields_.size());
  t->num_fields = 0;
  // Saved because CommonType may carry its own Id.
  int64_t declared_id = t->id;
  uint64_t f = UINT64_MAX;
  for (;;) {
    uint64_t delta;
    if (!c.Uint(&delta)) return ErrUnexpectedEOF();
    if (delta == 0) break;
    // Example for a map (last field 2): deltas 1, 1, 1 visit CommonType, Key and Elem in turn; a
    // further delta is rejected.
    if (delta > 3 || f + delta > static_cast<uint64_t>(kLastField[field]))
      return Error::New("gob: bad type definition");
    f += delta;
    bool ok = true;
    if (f == 0) {
      if (Error err = ReadCommon(c, t)) return err;
      t->id = declared_id;  // the message's identifier is the one that counts
    } else if (t->kind == WireType::kStruct) {
      uint64_t n;
      // Each field entry takes at least one byte, so a count is bounded by the remaining bytes.
      if (Error err = Count(c, &n, 1)) return err;
      for (uint64_t i = 0; i < n; i++) {
        // Each field is its own small struct: Name (0), then Id (1), coded with deltas like
        // CommonType.
        WireField wf{{}, 0};
        uint64_t g = UINT64_MAX;
        for (;;) {
          uint64_t d;
          if (!c.Uint(&d)) return ErrUnexpectedEOF();
          if (d == 0) break;
          if (d > 2 || g + d > 1) return Error::New("gob: bad type definition");
          g += d;
          if (!(g == 0 ? c.Bytes(&wf.name) : c.Int(&wf.id))) return ErrUnexpectedEOF();
        }
        // A field without a positive type id is rejected, so Skip and ReadStruct never follow 0 or
        // a negative id.
        if (wf.id <= 0) return Error::New("gob: bad type definition");
        fields_.push_back(wf);
      }
      t->num_fields = static_cast<uint32_t>(fields_.size() - t->first_field);
    } else if (t->kind == WireType::kMap) {
      ok = f == 1 ? c.Int(&t->key) : c.Int(&t->elem);
    } else if (f == 1) {
      ok = c.Int(&t->elem);
    } else {
      int64_t len;
      ok = c.Int(&len);  // array length; the count in each value is what is read
    }
    if (!ok) return ErrUnexpectedEOF();
  }
  // Arrays, slices and maps must name an element, and maps also a key. Otherwise Skip would look
  // up id 0.
  bool needs_elem = t->kind == WireType::kArray || t->kind == WireType::kSlice ||
                    t->kind == WireType::kMap;
  if ((needs_elem && t->elem <= 0) || (t->kind == WireType::kMap && t->key <= 0))
    return Error::New("gob: bad type definition");
  return Error();
}

Error Reader::Define(int64_t id, Cursor& c) {
  // Built-in ids and ids already defined cannot be redefined.
  if (id <= kLastBuiltinId) return Error::New("gob: definition of a predefined type id");
  if (Lookup(id) != nullptr) return Error::New("gob: duplicate type received");
  WireType t;
  t.id = id;
  bool have = false;
  uint64_t field = UINT64_MAX;
  for (;;) {
    uint64_t delta;
    if (!c.Uint(&delta)) return ErrUnexpectedEOF();
    if (delta == 0) break;
    // A wireType holds exactly one part; have rejects a second one. Example: a first delta of 3
    // lands on field 2, which ReadInner treats as a struct.
    if (delta > 7 || field + delta > 6 || have) return Error::New("gob: bad type definition");
    field += delta;
    if (Error err = ReadInner(static_cast<int>(field), c, &t)) return err;
    have = true;
  }
  // A definition with no part at all is also rejected.
  if (!have) return Error::New("gob: bad type definition");
  types_.push_back(t);
  if (types_.size() > kIndexFrom) {
    // On the first pass beyond kIndexFrom every type is indexed; after that only the new one is
    // added.
    if (index_.empty())
      for (uint32_t i = 0; i < types_.size(); i++) index_.emplace(types_[i].id, i);
    else
      index_.emplace(id, static_cast<uint32_t>(types_.size() - 1));
  }
  return Error();
}

// Rejects any count that could not fit in the remaining bytes, so later loops and allocations stay
// within the input. Example: 10 bytes left with 2 bytes each allows at most 5.
Error Reader::Count(Cursor& c, uint64_t* n, int min_bytes_each) {
  if (!c.Uint(n)) return ErrUnexpectedEOF();
  if (*n > c.remaining() / static_cast<uint64_t>(min_bytes_each))
    return Error::New("gob: count exceeds input size");
  return Error();
}

Error Reader::SkipInterface(Cursor& c) const {
  std::string_view name;
  if (!c.Bytes(&name)) return ErrUnexpectedEOF();
  // An empty name is a nil interface, and nothing follows it.
  if (name.empty()) return Error();
  int64_t id;
  uint64_t n;
  Cursor value;
  // A named value carries a type id and a byte count. Its bytes are passed over without being
  // decoded.
  if (!c.Int(&id) || !c.Uint(&n)) return ErrUnexpectedEOF();
  if (id <= 0) return Error::New("gob: bad interface type id");
  if (!c.Sub(n, &value)) return ErrUnexpectedEOF();
  return Error();
}

Error Reader::Skip(int64_t id, Cursor& c, int depth) const {
  if (depth > kMaxDepth) return Error::New("gob: nesting too deep");
  uint64_t u;
  std::string_view s;
  switch (id) {
    case kBool:
    case kInt:
    case kUint:
    case kFloat:
      // These four built-in kinds are each a single unsigned varint on the wire.
      return c.Uint(&u) ? Error() : ErrUnexpectedEOF();
    case kBytes:
    case kString:
      return c.Bytes(&s) ? Error() : ErrUnexpectedEOF();
    case kComplex:
      // Two varints, one for each part.
      return c.Uint(&u) && c.Uint(&u) ? Error() : ErrUnexpectedEOF();
    case kInterface:
      return SkipInterface(c);
    default:
      break;
  }
  const WireType* t = Lookup(id);
  if (t == nullptr) return Error::New("gob: unknown type id");
  switch (t->kind) {
    case WireType::kStruct:
      // A callback that takes nothing makes ReadStruct skip every field, one level deeper each
      // time.
      return ReadStruct(*t, c, depth, [](const WireField&, Cursor&, bool*) { return Error(); });
    case WireType::kMap: {
      uint64_t n;
      if (Error err = Count(c, &n, 2)) return err;
      for (uint64_t i = 0; i < n; i++) {
        if (Error err = Skip(t->key, c, depth + 1)) return err;
        if (Error err = Skip(t->elem, c, depth + 1)) return err;
      }
      return Error();
    }
    case WireType::kSlice:
    case WireType::kArray: {
      uint64_t n;
      if (Error err = Count(c, &n, 1)) return err;
      for (uint64_t i = 0; i < n; i++)
        if (Error err = Skip(t->elem, c, depth + 1)) return err;
      return Error();
    }
    default:  // GobEncoder, BinaryMarshaler, TextMarshaler: a byte string
      return c.Bytes(&s) ? Error() : ErrUnexpectedEOF();
  }
}

Error Reader::MapOf(int64_t id, int64_t key, int64_t elem, const WireType** t,
                    std::string_view what) const {
  const WireType* w = Lookup(id);
  // elem 0 accepts any element type; the key must always match.
  if (w == nullptr || w->kind != WireType::kMap || w->key != key || (elem != 0 && w->elem != elem))
    return ErrMismatch(what);
  *t = w;
  return Error();
}

Error Reader::StructOf(int64_t id, const WireType** t, std::string_view what) const {
  const WireType* w = Lookup(id);
  if (w == nullptr || w->kind != WireType::kStruct) return ErrMismatch(what);
  *t = w;
  return Error();
}

}  // namespace gob
