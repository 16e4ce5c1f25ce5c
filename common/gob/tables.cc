// The tables "reads", "newer" (text to integer) and "putting" (text to
// outgoing-message entry) in gob.
#include "common/gob/records.h"

namespace gob {

// Keys are texts; the elements go through kIntType, so each value is written zigzag-encoded as a
// signed integer.
const Type kInt64MapType{.kind = Type::kMap, .key = &kStringType, .elem = &kIntType};
namespace {
// These fields are numbered 0, 1 and 2 in this order. EncodeEntries writes them by those numbers,
// and DecodePutting matches them by name.
constexpr Field kPuttingEntryFields[] = {{"Group", &kStringType}, {"Time", &kStringType}, {"State", &kIntType}};
}  // namespace
const Type kPuttingEntryType{.kind = Type::kStruct, .fields = kPuttingEntryFields};
// EncodePutting and EncodePuttingEntries both use this type, so their streams start with the same
// definition bytes.
const Type kPuttingMapType{.kind = Type::kMap, .key = &kStringType, .elem = &kPuttingEntryType};

namespace {

// Starts a stream whose value is a table of type t: its definitions, then
// the value message's identifier and the 00 of a lone value.
size_t BeginTable(const Type& t, Registry& registry, Writer& w) {
  w.out()->append(registry.Definitions(t));
  // The caller must later pass the returned start to EndMessage, which closes the unused part of
  // the count room.
  size_t start = w.BeginMessage();
  w.Int(registry.Id(t));
  w.Byte(0);
  return start;
}

// Reads the start of a table stream; *t is the table's definition.
Error ReadTableStart(Reader& reader, int64_t key, int64_t elem, std::string_view what,
                     const WireType** t, Cursor* c, uint64_t* count) {
  int64_t id;
  if (Error err = reader.NextValue(&id, c)) return err;
  // DecodePutting passes elem 0 here and checks its struct element afterwards with StructOf.
  if (Error err = reader.MapOf(id, key, elem, t, what)) return err;
  return Reader::Count(*c, count, 2);
}

}  // namespace

// The count comes first, then each entry in the table's iteration order. For example, key "a" with
// value -1 is written as 01 'a' 01.
Result<std::string> EncodeInt64Map(const Int64Map& table, Registry& registry) {
  Result<std::string> r;
  Writer w(&r.value);
  size_t start = BeginTable(kInt64MapType, registry, w);
  w.Uint(table.size());
  for (const auto& [key, value] : table) {
    w.Bytes(key);
    w.Int(value);
  }
  w.EndMessage(start);
  return r;
}

Result<Int64Map> DecodeInt64Map(std::string_view data) {
  Result<Int64Map> r;
  BufferSource source(data);
  Reader reader(&source);
  const WireType* t;
  Cursor c;
  uint64_t n;
  if ((r.err = ReadTableStart(reader, kString, kInt, "map[string]int64", &t, &c, &n))) return r;
  for (uint64_t i = 0; i < n; i++) {
    std::string_view key;
    int64_t value;
    // A truncated entry discards everything decoded so far, so the caller never receives a partial
    // table.
    if (!c.Bytes(&key) || !c.Int(&value)) {
      r.err = ErrUnexpectedEOF();
      r.value.clear();
      return r;
    }
    // A repeated key keeps the value that appears later in the stream.
    r.value.insert_or_assign(r.value.end(), std::string(key), value);
  }
  return r;
}

namespace {

// Writes the table's entries; present(entry) gives the entry, or null for an
// absent one, which fails the encoding.
template <typename Table, typename Present>
Result<std::string> EncodeEntries(const Table& table, Registry& registry, Present present) {
  Result<std::string> r;
  Writer w(&r.value);
  size_t start = BeginTable(kPuttingMapType, registry, w);
  w.Uint(table.size());
  for (const auto& [key, value] : table) {
    const PuttingEntry* entry = present(value);
    if (entry == nullptr) {
      // The partly written stream is dropped, so a failed encoding returns an error and no bytes.
      r.value.clear();
      r.err = Error::New("gob: absent entry for key " + key);
      return r;
    }
    w.Bytes(key);
    // Zero fields are left out, and each present field is written as its delta from the previous
    // one. For example, an empty Group, Time set and State 3 give delta 2 for Time, delta 1 for
    // State, then 00.
    StructWriter s(w);
    if (!entry->Group.empty()) s.Field(0).Bytes(entry->Group);
    if (!entry->Time.empty()) s.Field(1).Bytes(entry->Time);
    if (entry->State != 0) s.Field(2).Int(entry->State);
    s.End();
  }
  w.EndMessage(start);
  return r;
}

}  // namespace

Result<std::string> EncodePutting(const PuttingTable& table, Registry& registry) {
  return EncodeEntries(table, registry,
                       [](const std::optional<PuttingEntry>& e) { return e ? &*e : nullptr; });
}

Result<std::string> EncodePuttingEntries(const PuttingEntries& table, Registry& registry) {
  // Every entry is present here, so this form never fails for an absent entry.
  return EncodeEntries(table, registry, [](const PuttingEntry& e) { return &e; });
}

Result<PuttingTable> DecodePutting(std::string_view data) {
  Result<PuttingTable> r;
  BufferSource source(data);
  Reader reader(&source);
  const WireType* t;
  const WireType* entry_type;
  Cursor c;
  uint64_t n;
  if ((r.err = ReadTableStart(reader, kString, 0, "putting", &t, &c, &n))) return r;
  if ((r.err = reader.StructOf(t->elem, &entry_type, "putting entry"))) return r;
  // The loop stops after the first failed struct read.
  for (uint64_t i = 0; i < n && !r.err; i++) {
    std::string_view key;
    if (!c.Bytes(&key)) {
      r.err = ErrUnexpectedEOF();
      break;
    }
    PuttingEntry entry;
    // A field whose name matches none of the three returns no error and leaves taken unset. Fields
    // missing from the stream keep the entry's default values.
    r.err = reader.ReadStruct(*entry_type, c, 1, [&](const WireField& f, Cursor& c, bool* taken) {
      std::string* text = f.name == "Group" ? &entry.Group : f.name == "Time" ? &entry.Time : nullptr;
      if (text != nullptr) {
        std::string_view s;
        if (f.id != kString) return ErrMismatch(f.name);
        if (!c.Bytes(&s)) return ErrUnexpectedEOF();
        text->assign(s);
      } else if (f.name == "State") {
        if (f.id != kInt) return ErrMismatch(f.name);
        if (!c.Int(&entry.State)) return ErrUnexpectedEOF();
      } else {
        return Error();
      }
      *taken = true;
      return Error();
    });
    // This entry is stored even when ReadStruct failed; the clear after the loop discards it along
    // with the rest.
    r.value.insert_or_assign(r.value.end(), std::string(key), std::move(entry));
  }
  if (r.err) r.value.clear();
  return r;
}

}  // namespace gob
