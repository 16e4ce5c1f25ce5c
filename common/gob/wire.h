// Primitive gob encodings: unsigned and signed integers, doubles, byte
// strings, and message framing.
//
// Unsigned u < 128 is one byte; otherwise one byte holding minus the number
// of bytes that follow, then the minimal big-endian bytes of u. A signed i is
// written as the unsigned 2i (i >= 0) or 2(-i-1)+1 (i < 0). A double is its
// IEEE bits with the byte order reversed, written as unsigned. Texts and byte
// strings are their length, then their bytes.
#ifndef QUORVEL_COMMON_GOB_WIRE_H_
#define QUORVEL_COMMON_GOB_WIRE_H_

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace gob {

// Type identifiers fixed on both sides of every stream.
enum : int64_t {
  kBool = 1,
  kInt = 2,
  kUint = 3,
  kFloat = 4,
  kBytes = 5,
  kString = 6,
  kComplex = 7,
  kInterface = 8,
  kLastBuiltinId = 23,  // wireType and its parts end here
  kFirstUserId = 64,
};

// Appends primitive encodings to a std::string.
class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}

  std::string* out() const { return out_; }

  void Byte(uint8_t b) { out_->push_back(static_cast<char>(b)); }

  void Uint(uint64_t u) {
    if (u < 128) {
      Byte(static_cast<uint8_t>(u));
      return;
    }
    char buf[9];
    int n = UintLen(u) - 1;
    buf[0] = static_cast<char>(-n);
    for (int i = n; i >= 1; i--, u >>= 8) buf[i] = static_cast<char>(u & 0xFF);
    out_->append(buf, n + 1);
  }

  void Int(int64_t i) { Uint(ZigZag(i)); }

  void Float(double d) { Uint(FloatBits(d)); }

  void Bytes(std::string_view s) {
    Uint(s.size());
    out_->append(s);
  }

  // The encoded length of u.
  static int UintLen(uint64_t u) {
    if (u < 128) return 1;
    return 1 + (71 - std::countl_zero(u)) / 8;
  }
  static uint64_t ZigZag(int64_t i) {
    return i < 0 ? (~static_cast<uint64_t>(i) << 1) | 1 : static_cast<uint64_t>(i) << 1;
  }
  static uint64_t FloatBits(double d) { return __builtin_bswap64(std::bit_cast<uint64_t>(d)); }

  // Message framing. BeginMessage leaves room for the byte count;
  // EndMessage writes the count in front of what was appended since and
  // closes the room that the count did not need.
  size_t BeginMessage() {
    size_t start = out_->size();
    out_->append(kCountRoom, '\0');
    return start;
  }
  void EndMessage(size_t start) {
    uint64_t count = out_->size() - start - kCountRoom;
    int len = UintLen(count);
    size_t gap = kCountRoom - len;
    char* at = out_->data() + start + gap;
    if (len == 1) {
      at[0] = static_cast<char>(count);
    } else {
      at[0] = static_cast<char>(-(len - 1));
      for (int i = len - 1; i >= 1; i--, count >>= 8) at[i] = static_cast<char>(count & 0xFF);
    }
    out_->erase(start, gap);
  }

 private:
  static constexpr size_t kCountRoom = 9;
  std::string* out_;
};

// Writes the fields of one struct value: each present field as its delta
// from the field written before it, then the closing 00.
class StructWriter {
 public:
  explicit StructWriter(Writer& w) : w_(w) {}
  Writer& Field(int number) {
    w_.Uint(static_cast<uint64_t>(number - last_));
    last_ = number;
    return w_;
  }
  void End() { w_.Byte(0); }

 private:
  Writer& w_;
  int last_ = -1;
};

// Reads primitive encodings from a bounded range. Every read checks the
// bounds and reports false on truncated or malformed data.
class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(std::string_view data)
      : p_(reinterpret_cast<const uint8_t*>(data.data())), end_(p_ + data.size()) {}

  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  bool empty() const { return p_ == end_; }
  const char* pos() const { return reinterpret_cast<const char*>(p_); }

  bool Uint(uint64_t* u) {
    if (p_ == end_) return false;
    uint8_t b = *p_++;
    if (b < 128) {
      *u = b;
      return true;
    }
    int n = -static_cast<int8_t>(b);
    if (n > 8 || static_cast<size_t>(n) > remaining()) return false;
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | *p_++;
    *u = v;
    return true;
  }

  bool Int(int64_t* i) {
    uint64_t u;
    if (!Uint(&u)) return false;
    *i = (u & 1) ? static_cast<int64_t>(~(u >> 1)) : static_cast<int64_t>(u >> 1);
    return true;
  }

  bool Float(double* d) {
    uint64_t u;
    if (!Uint(&u)) return false;
    *d = std::bit_cast<double>(__builtin_bswap64(u));
    return true;
  }

  // A length-prefixed text or byte string, as a view into the data.
  bool Bytes(std::string_view* s) {
    uint64_t n;
    if (!Uint(&n) || n > remaining()) return false;
    *s = std::string_view(pos(), n);
    p_ += n;
    return true;
  }

  // Splits off the next n bytes as their own cursor.
  bool Sub(uint64_t n, Cursor* sub) {
    if (n > remaining()) return false;
    sub->p_ = p_;
    sub->end_ = p_ + n;
    p_ += n;
    return true;
  }

 private:
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
};

}  // namespace gob

#endif  // QUORVEL_COMMON_GOB_WIRE_H_
