// Types as a writer describes them, and the numbering of the writer's own
// types.
//
// A Registry numbers composite types from 64 up in the order in which they
// are first encoded: a struct takes its number before the types of its
// fields, a table or list after its key and element types. The process uses
// one registry (Registry::Process()); tests make their own to start from 64.
#ifndef QUORVEL_COMMON_GOB_TYPES_H_
#define QUORVEL_COMMON_GOB_TYPES_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gob {

struct Type;

struct Field {
  std::string_view name;
  const Type* type;
};

// One type of the writer. Basic types carry their fixed identifier; the
// others are described by their parts. Instances are static, never change
// and are never destroyed (nothing here has a destructor), since the
// library's threads may still write records while the process exits.
struct Type {
  enum Kind { kBasic, kStruct, kMap, kSlice };
  Kind kind = kBasic;
  int64_t basic_id = 0;          // kBasic
  std::string_view name{};       // CommonType.Name; empty is left out
  std::span<const Field> fields{};  // kStruct
  const Type* key = nullptr;     // kMap
  const Type* elem = nullptr;    // kMap, kSlice
};

// The basic types.
extern const Type kBoolType, kIntType, kUintType, kFloatType, kBytesType, kStringType,
    kInterfaceType;

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The registry of this process.
  static Registry& Process();

  // The identifier of t, numbering t and its parts on first use.
  int64_t Id(const Type& t);

  // The definition messages that a fresh stream whose value has type root
  // starts with (none for a basic type), in stream order. Numbers root on
  // first use. The reference stays valid for the registry's life.
  const std::string& Definitions(const Type& root);

 private:
  int64_t AssignLocked(const Type& t);
  void DefineLocked(const Type& t, std::vector<const Type*>* sent, std::string* out);

  std::mutex mu_;
  int64_t next_ = kFirstId;
  std::map<const Type*, int64_t> ids_;
  std::map<const Type*, std::string> definitions_;

  static constexpr int64_t kFirstId = 64;
};

}  // namespace gob

#endif  // QUORVEL_COMMON_GOB_TYPES_H_
