// Forwards to the other parts of the library. The bodies that do nothing
// stand in for parts not yet in the build (key derivation: crypto::KeyPrefix,
// crypto::EccPublic; unserializePutting; readNewer; resetNewest; history,
// syncFavorite and syncNote) and become forwards as those parts join.
#include "sdk/session_links.h"

#include "common/message/store.h"
#include "common/storage/storage.h"

namespace sdk::links {

bool openMessageStore(const std::string& dir) { return message::Path(dir); }

void setStorageRoot(const std::string& root) { storage::Path(root); }

void enableOwnerRules() { message::EnableOwnerRules(); }

std::string keyPrefix() { return "kvz:"; }

Result<std::string> derivePublic(const std::string&) {
  return {"", Error::New("key derivation not linked")};
}

void loadPutting() {}
void loadNewer() {}
void resetNewest() {}
void startAfterLogin(const std::string&, bool) {}

}  // namespace sdk::links
