/*
 * Numbers the writer's composite types and builds the definition messages that start a stream,
 * caching them once per root type. Id and Definitions both take the mutex and go through
 * AssignLocked. AssignLocked numbers a struct before its field types, and a map or slice after its
 * key and element types. DefineLocked then writes each type not yet sent in this stream as a
 * message under its negated identifier, followed depth first by its parts.
 */
#include "common/gob/types.h"

#include <algorithm>

#include "common/gob/wire.h"
#include "common/no_destructor.h"

namespace gob {

// Basic types keep their fixed identifiers and never enter the registry's maps.
const Type kBoolType{.kind = Type::kBasic, .basic_id = kBool};
const Type kIntType{.kind = Type::kBasic, .basic_id = kInt};
const Type kUintType{.kind = Type::kBasic, .basic_id = kUint};
const Type kFloatType{.kind = Type::kBasic, .basic_id = kFloat};
const Type kBytesType{.kind = Type::kBasic, .basic_id = kBytes};
const Type kStringType{.kind = Type::kBasic, .basic_id = kString};
const Type kInterfaceType{.kind = Type::kBasic, .basic_id = kInterface};

namespace {

// Field numbers of wireType and its parts.
enum { kWireSliceT = 1, kWireStructT = 2, kWireMapT = 3 };

// CommonType as a nested struct: always present, its zero fields left out.
void WriteCommon(Writer& w, std::string_view name, int64_t id) {
  // Starting at -1 makes the first delta equal its field number plus one: with a name, the deltas
  // are 1 and 1; without one, the identifier is written at delta 2.
  int last = -1;
  if (!name.empty()) {
    w.Uint(0 - last);
    w.Bytes(name);
    last = 0;
  }
  w.Uint(1 - last);
  w.Int(id);
  w.Byte(0);
}

}  // namespace

Registry& Registry::Process() {
  // Function-local statics are initialized once, in a thread-safe way, on the first call.
  static NoDestructor<Registry> registry;
  return *registry;
}

int64_t Registry::Id(const Type& t) {
  if (t.kind == Type::kBasic) return t.basic_id;
  std::lock_guard<std::mutex> lock(mu_);
  return AssignLocked(t);
}

int64_t Registry::AssignLocked(const Type& t) {
  if (t.kind == Type::kBasic) return t.basic_id;
  // Types are keyed by address, so two separate Type objects with equal contents get different
  // numbers.
  if (auto it = ids_.find(&t); it != ids_.end()) return it->second;
  switch (t.kind) {
    case Type::kStruct: {
      // The struct is numbered before its fields so that a field type referring back to it finds
      // its identifier. In a fresh registry, PuttingEntry takes 64.
      int64_t id = next_++;
      ids_[&t] = id;
      for (const Field& f : t.fields) AssignLocked(*f.type);
      return id;
    }
    case Type::kMap:
      // The key, then the element, then the map itself. For kPuttingMapType in a fresh registry,
      // the string key is basic, the entry struct takes 64 and the map takes 65.
      AssignLocked(*t.key);
      [[fallthrough]];
    case Type::kSlice:
    default: {
      AssignLocked(*t.elem);
      int64_t id = next_++;
      ids_[&t] = id;
      return id;
    }
  }
}

const std::string& Registry::Definitions(const Type& root) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = definitions_.find(&root);
  // Entries in a std::map do not move, so returned references stay valid.
  if (it != definitions_.end()) return it->second;
  AssignLocked(root);
  std::string out;
  // sent is local to each root, so every cached definition string is complete on its own.
  std::vector<const Type*> sent;
  DefineLocked(root, &sent, &out);
  return definitions_.emplace(&root, std::move(out)).first->second;
}

// Writes t's definition, then, depth first, those of its parts that the
// stream has not defined yet.
void Registry::DefineLocked(const Type& t, std::vector<const Type*>* sent, std::string* out) {
  if (t.kind == Type::kBasic) return;
  if (std::find(sent->begin(), sent->end(), &t) != sent->end()) return;
  sent->push_back(&t);
  // at() cannot fail here, because AssignLocked has already numbered root and all of its parts.
  int64_t id = ids_.at(&t);

  Writer w(out);
  size_t start = w.BeginMessage();
  w.Int(-id);
  switch (t.kind) {
    case Type::kStruct:
      // This is the delta from -1 to the chosen wireType field; for a struct it is 3.
      w.Uint(kWireStructT + 1);
      w.Uint(1);  // structType.CommonType
      WriteCommon(w, t.name, id);
      if (!t.fields.empty()) {
        w.Uint(1);  // structType.Field
        w.Uint(t.fields.size());
        for (const Field& f : t.fields) {
          // Each field is a name at delta 1 and a type identifier at delta 1, then 00.
          w.Uint(1);
          w.Bytes(f.name);
          w.Uint(1);
          w.Int(AssignLocked(*f.type));
          w.Byte(0);
        }
      }
      w.Byte(0);
      break;
    case Type::kMap:
      w.Uint(kWireMapT + 1);
      w.Uint(1);
      WriteCommon(w, t.name, id);
      w.Uint(1);
      w.Int(AssignLocked(*t.key));
      w.Uint(1);
      w.Int(AssignLocked(*t.elem));
      w.Byte(0);
      break;
    case Type::kSlice:
    default:
      w.Uint(kWireSliceT + 1);
      w.Uint(1);
      WriteCommon(w, t.name, id);
      w.Uint(1);
      w.Int(AssignLocked(*t.elem));
      w.Byte(0);
      break;
  }
  w.Byte(0);  // end of wireType
  w.EndMessage(start);

  // Parts are defined only after the type that uses them, and any part already in sent is skipped.
  switch (t.kind) {
    case Type::kStruct:
      for (const Field& f : t.fields) DefineLocked(*f.type, sent, out);
      break;
    case Type::kMap:
      DefineLocked(*t.key, sent, out);
      DefineLocked(*t.elem, sent, out);
      break;
    default:
      DefineLocked(*t.elem, sent, out);
      break;
  }
}

}  // namespace gob
