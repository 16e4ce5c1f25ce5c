// Stand-ins until the store core, the key derivation and the receiving and
// sending parts are in the build: each body becomes a forward to the real
// call (message::Path, storage::Path, message::EnableOwnerRules,
// crypto::KeyPrefix, crypto::EccPublic, unserializePutting, readNewer,
// resetNewest, history + syncFavorite + syncNote).
#include "sdk/session_links.h"

#include <dirent.h>
#include <sys/stat.h>

namespace sdk::links {

bool openMessageStore(const std::string& dir) {
  ::mkdir(dir.c_str(), 0777);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return true;
  bool empty = true;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

void setStorageRoot(const std::string& root) { ::mkdir(root.c_str(), 0777); }

void enableOwnerRules() {}

std::string keyPrefix() { return "kvz:"; }

Result<std::string> derivePublic(const std::string&) {
  return {"", Error::New("key derivation not linked")};
}

void loadPutting() {}
void loadNewer() {}
void resetNewest() {}
void startAfterLogin(const std::string&, bool) {}

}  // namespace sdk::links
