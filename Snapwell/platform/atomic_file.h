// Files written whole or not at all.
#ifndef SNAPWELL_PLATFORM_ATOMIC_FILE_H_
#define SNAPWELL_PLATFORM_ATOMIC_FILE_H_

#include <string>
#include <string_view>

#include "common/error.h"

namespace snapwell {

// Writes data to a temporary file beside path that then replaces path.
Error WriteFileAtomically(const std::string& path, std::string_view data);

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_ATOMIC_FILE_H_
