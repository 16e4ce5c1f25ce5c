// Forwards to the other parts of the library. The bodies that do nothing
// stand in for parts not yet in the build (syncFavorite and syncNote) and
// become forwards as those parts join.
#include "sdk/session_links.h"

#include <thread>

#include "common/crypto/ecc.h"
#include "common/crypto/key.h"
#include "common/logger/logger.h"
#include "common/message/store.h"
#include "common/storage/storage.h"
#include "sdk/history.h"
#include "sdk/newer.h"
#include "sdk/newest.h"
#include "sdk/putting.h"

namespace sdk::links {

bool openMessageStore(const std::string& dir) { return message::Path(dir); }

void setStorageRoot(const std::string& root) { storage::Path(root); }

void enableOwnerRules() { message::EnableOwnerRules(); }

std::string keyPrefix() { return crypto::KeyPrefix(); }

Result<std::string> derivePublic(const std::string& seed) { return crypto::EccPublic(seed); }

void loadPutting() { unserializePutting(); }
void loadNewer() { readNewer(); }
void resetNewest() { sdk::resetNewest(); }
void startAfterLogin(const std::string& token, bool fresh) {
  std::thread([token, fresh] { logger::Recover([&] { history(token, fresh); }); }).detach();
}

}  // namespace sdk::links
