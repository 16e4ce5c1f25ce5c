#include "sdk/collection/name_lock.h"

#include "common/no_destructor.h"

namespace sdk {

// Never destroyed: background tasks may hold a note at exit.
Turns& nameTurns() {
  static NoDestructor<Turns> table;
  return *table;
}

NameLock::NameLock(const std::string& dir, const std::string& name) : key_(dir + name) { nameTurns().Take(key_); }

NameLock::~NameLock() { nameTurns().Release(key_); }

}  // namespace sdk
