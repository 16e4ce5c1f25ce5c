#include "sdk/attach/upload.h"

#include "sdk/result.h"

namespace sdk {

// Attachments are not moved yet: the sender reports the failure that an
// unreadable host file gives and sends nothing.
UploadResult upload(const std::string& group, const std::string& name, const std::string& path,
                    const std::string& key, const GatePtr& gate) {
  (void)group, (void)name, (void)key, (void)gate;
  UploadResult r;
  r.code = kStoreFailure;
  r.message = "open upload file err attachment upload unavailable: " + path;
  return r;
}

// Nothing to move yet: the announced upload ends at once.
void uploadTo(const std::string& group, const std::string& name, const GatePtr& gate) {
  (void)group, (void)name;
  GateHold hold(*gate);
}

}  // namespace sdk
