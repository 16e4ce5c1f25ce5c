// The cached view body "filled": a table from text to interface values.
#include "common/gob/records.h"

#include <nlohmann/json.hpp>

namespace gob {

// The type "filled" is sent as: a map from string to interface values; the registry gives it its
// id and definitions.
const Type kFilledMapType{.kind = Type::kMap, .key = &kStringType, .elem = &kInterfaceType};

namespace {

constexpr std::string_view kStringName = "string";
constexpr std::string_view kFloatName = "float64";
constexpr std::string_view kBoolName = "bool";

Error WriteTable(const nlohmann::json& object, int64_t table_id, Writer& w, int depth);

// One interface value: registered name, identifier, byte count, then 00 and
// the value.
Error WriteInterface(const nlohmann::json& v, int64_t table_id, Writer& w, int depth) {
  std::string_view name;
  int64_t id;
  // Null writes only a 0 where the name would go; ReadInterface turns an empty name into null.
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      w.Uint(0);
      return Error();
    case nlohmann::json::value_t::string:
      name = kStringName, id = kString;
      break;
    case nlohmann::json::value_t::boolean:
      name = kBoolName, id = kBool;
      break;
    // Every number, integers included, is written as float64, so 3 decodes as 3.0.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      name = kFloatName, id = kFloat;
      break;
    case nlohmann::json::value_t::object:
      // A nested object is sent under the same map type id as the body itself.
      name = kFilledMapName, id = table_id;
      break;
    case nlohmann::json::value_t::array:
      return Error::New("gob: type not registered for interface: []interface {}");
    default:
      return Error::New("gob: type not registered for interface");
  }
  w.Bytes(name);
  w.Int(id);
  // The value's byte count goes ahead of it; the reader takes exactly that many bytes as a
  // sub-cursor.
  size_t start = w.BeginMessage();
  // This is the 00 that ReadInterface requires before each interface value.
  w.Byte(0);
  switch (id) {
    case kString:
      w.Bytes(v.get_ref<const std::string&>());
      break;
    case kBool:
      w.Uint(v.get<bool>() ? 1 : 0);
      break;
    case kFloat:
      w.Float(v.get<double>());
      break;
    default:
      // On failure this returns without EndMessage; EncodeFilled then clears its whole output.
      if (Error err = WriteTable(v, table_id, w, depth + 1)) return err;
      break;
  }
  w.EndMessage(start);
  return Error();
}

Error WriteTable(const nlohmann::json& object, int64_t table_id, Writer& w, int depth) {
  // The body is depth 0 and each nested object adds one; past Reader::kMaxDepth, encoding fails
  // just as decoding does.
  if (depth > Reader::kMaxDepth) return Error::New("gob: nesting too deep");
  w.Uint(object.size());
  // nlohmann::json keeps object keys sorted, so entries are written in key order.
  for (const auto& [key, value] : object.items()) {
    w.Bytes(key);
    if (Error err = WriteInterface(value, table_id, w, depth)) return err;
  }
  return Error();
}

Error ReadTable(const Reader& reader, Cursor& c, int depth, nlohmann::json* out);

Error ReadInterface(const Reader& reader, Cursor& c, int depth, nlohmann::json* out) {
  std::string_view name;
  if (!c.Bytes(&name)) return ErrUnexpectedEOF();
  if (name.empty()) {
    *out = nullptr;
    return Error();
  }
  int64_t id;
  uint64_t n, zero;
  Cursor value;
  // Reads the type id and the value's byte count, takes that many bytes as value, then reads the
  // leading zero from them.
  if (!c.Int(&id) || !c.Uint(&n) || !c.Sub(n, &value) || !value.Uint(&zero))
    return ErrUnexpectedEOF();
  if (zero != 0) return Error::New("gob: corrupted data: non-zero delta for interface value");
  switch (id) {
    case kString: {
      std::string_view s;
      if (!value.Bytes(&s)) return ErrUnexpectedEOF();
      *out = std::string(s);
      return Error();
    }
    case kFloat: {
      double d;
      if (!value.Float(&d)) return ErrUnexpectedEOF();
      *out = d;
      return Error();
    }
    case kBool: {
      uint64_t b;
      if (!value.Uint(&b)) return ErrUnexpectedEOF();
      *out = b != 0;
      return Error();
    }
    // Any other id is accepted only if MapOf finds it defined as a map from string to interface;
    // the name read is passed along with it.
    default: {
      const WireType* t;
      if (Error err = reader.MapOf(id, kString, kInterface, &t, name)) return err;
      // The table is read from value, not c, so it cannot run past the byte count.
      return ReadTable(reader, value, depth + 1, out);
    }
  }
}

Error ReadTable(const Reader& reader, Cursor& c, int depth, nlohmann::json* out) {
  if (depth > Reader::kMaxDepth) return Error::New("gob: nesting too deep");
  uint64_t n;
  if (Error err = Reader::Count(c, &n, 2)) return err;
  *out = nlohmann::json::object();
  for (uint64_t i = 0; i < n; i++) {
    std::string_view key;
    if (!c.Bytes(&key)) return ErrUnexpectedEOF();
    // A key sent twice lands in the same slot, so its last value wins.
    nlohmann::json& slot = (*out)[std::string(key)];
    if (Error err = ReadInterface(reader, c, depth, &slot)) return err;
  }
  return Error();
}

}  // namespace

Result<std::string> EncodeFilled(const nlohmann::json& body, Registry& registry) {
  Result<std::string> r;
  // A body that is not an object is rejected before anything is registered or written.
  if (!body.is_object()) {
    r.err = Error::New("gob: filled body is not an object");
    return r;
  }
  int64_t id = registry.Id(kFilledMapType);
  Writer w(&r.value);
  // The type definitions go first, then one message holding the id, a 0 and the table.
  r.value.append(registry.Definitions(kFilledMapType));
  size_t start = w.BeginMessage();
  w.Int(id);
  w.Byte(0);
  if ((r.err = WriteTable(body, id, w, 0))) {
    // No partial encoding is returned with an error.
    r.value.clear();
    return r;
  }
  w.EndMessage(start);
  return r;
}

Result<nlohmann::json> DecodeFilled(std::string_view data) {
  Result<nlohmann::json> r;
  BufferSource source(data);
  Reader reader(&source);
  int64_t id;
  Cursor c;
  const WireType* t;
  if ((r.err = reader.NextValue(&id, &c))) return r;
  if ((r.err = reader.MapOf(id, kString, kInterface, &t, "map[string]interface {}"))) return r;
  // A partly filled table is dropped, so the value is null here just as it is after the earlier
  // failures.
  if ((r.err = ReadTable(reader, c, 0, &r.value))) r.value = nullptr;
  return r;
}

}  // namespace gob
