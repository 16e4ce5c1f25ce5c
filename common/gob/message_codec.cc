// The message record in gob.
#include "common/gob/records.h"

namespace gob {

// The body table's type, which the record's Body field refers to.
const Type kBodyTableType{.kind = Type::kMap,
                          .name = "map[string][]uint8",
                          .key = &kStringType,
                          .elem = &kBytesType};
namespace {
// This order sets the field numbers written to the wire. It must stay in step with the enum below,
// since AppendMessage passes those enum values to Field.
constexpr Field kMessageFields[] = {{"ID", &kStringType},     {"Group", &kStringType}, {"Sender", &kStringType},
                                    {"Genre", &kStringType},  {"Secret", &kStringType}, {"Meta", &kStringType},
                                    {"Body", &kBodyTableType}, {"Time", &kIntType}};
}  // namespace
const Type kMessageType{.kind = Type::kStruct, .name = "Message", .fields = kMessageFields};

namespace {

enum { kID, kGroup, kSender, kGenre, kSecret, kMeta, kBody, kTime };

// Only an estimate for reserve: the strings' bytes plus fixed allowances per field and per body
// entry. A low guess costs reallocations, not correctness.
size_t SizeHint(const message::Message& m) {
  size_t n = 16 + m.ID.size() + m.Group.size() + m.Sender.size() + m.Genre.size() +
             m.Secret.size() + m.Meta.size() + 6 * 10;
  if (m.Body)
    for (const auto& [k, v] : *m.Body) n += k.size() + v.size() + 20;
  return n;
}

// Matches by wire field name rather than number, so streams that number or order fields
// differently still fill the right member. nullptr sends the name on to the other branches.
std::string* TextField(message::Message& m, std::string_view name) {
  if (name == "ID") return &m.ID;
  if (name == "Group") return &m.Group;
  if (name == "Sender") return &m.Sender;
  if (name == "Genre") return &m.Genre;
  if (name == "Secret") return &m.Secret;
  if (name == "Meta") return &m.Meta;
  return nullptr;
}

}  // namespace

// Writes the registry's definitions for the record, then one value message holding the type id and
// only the fields that are not empty or zero.
Error AppendMessage(const message::Message& m, std::string* out, Registry& registry) {
  const std::string& definitions = registry.Definitions(kMessageType);
  int64_t id = registry.Id(kMessageType);
  out->reserve(out->size() + definitions.size() + SizeHint(m));
  out->append(definitions);

  Writer w(out);
  size_t start = w.BeginMessage();
  w.Int(id);
  StructWriter s(w);
  const std::string* texts[] = {&m.ID, &m.Group, &m.Sender, &m.Genre, &m.Secret, &m.Meta};
  // Empty strings are left out; a decoder leaves an absent field empty, so the round trip keeps
  // them.
  for (int i = kID; i <= kMeta; i++)
    if (!texts[i]->empty()) s.Field(i).Bytes(*texts[i]);
  // A present table is written even with no entries (count 0), so absent and empty tables stay
  // distinct after a round trip. Entries go straight to w after the count.
  if (m.Body) {
    s.Field(kBody).Uint(m.Body->size());
    for (const auto& [key, value] : *m.Body) {
      w.Bytes(key);
      w.Bytes(value);
    }
  }
  if (m.Time != 0) s.Field(kTime).Int(m.Time);
  s.End();
  w.EndMessage(start);
  // No step here reports failure, so the result is always no error.
  return Error();
}

Result<std::string> EncodeMessage(const message::Message& m, Registry& registry) {
  Result<std::string> r;
  r.err = AppendMessage(m, &r.value, registry);
  return r;
}

// Takes the first value of the stream, which must be a struct. Fields are matched by name and
// checked for the expected wire type; names it does not know are left for ReadStruct to skip.
Result<message::Message> DecodeMessageFrom(Source* source) {
  Result<message::Message> r;
  Reader reader(source);
  int64_t id;
  Cursor c;
  const WireType* t;
  if ((r.err = reader.NextValue(&id, &c))) return r;
  if ((r.err = reader.StructOf(id, &t, "Message"))) return r;
  message::Message& m = r.value;
  auto on_field = [&](const WireField& f, Cursor& c, bool* taken) -> Error {
    if (std::string* text = TextField(m, f.name)) {
      std::string_view s;
      if (f.id != kString) return ErrMismatch(f.name);
      if (!c.Bytes(&s)) return ErrUnexpectedEOF();
      text->assign(s);
    } else if (f.name == "Body") {
      const WireType* body_type;
      uint64_t n;
      if (Error err = reader.MapOf(f.id, kString, kBytes, &body_type, "Body")) return err;
      // Each entry holds two length-prefixed strings, so a count larger than half the remaining
      // bytes is rejected before the loop.
      if (Error err = Reader::Count(c, &n, 2)) return err;
      message::BodyTable& body = m.body();
      for (uint64_t i = 0; i < n; i++) {
        std::string_view key, value;
        if (!c.Bytes(&key) || !c.Bytes(&value)) return ErrUnexpectedEOF();
        // The end hint is cheapest for ascending keys. A repeated key keeps its last value.
        body.insert_or_assign(body.end(), std::string(key), std::string(value));
      }
    } else if (f.name == "Time") {
      if (f.id != kInt) return ErrMismatch("Time");
      if (!c.Int(&m.Time)) return ErrUnexpectedEOF();
    } else {
      // Left untaken, so ReadStruct skips this field by its type.
      return Error();
    }
    *taken = true;
    return Error();
  };
  // On any error the partly filled record is reset, so callers see an empty record together with
  // the error.
  if ((r.err = reader.ReadStruct(*t, c, 0, on_field))) r.value = {};
  return r;
}

Result<message::Message> DecodeMessage(std::string_view data) {
  BufferSource source(data);
  return DecodeMessageFrom(&source);
}

Result<message::Message> DecodeMessageFd(int fd, bool read_ahead, size_t limit) {
  FdSource source(fd, read_ahead, limit);
  return DecodeMessageFrom(&source);
}

}  // namespace gob
