// Attachment upload: the plug-in point of the sender and the re-send.
#ifndef QUORVEL_SDK_ATTACH_UPLOAD_H_
#define QUORVEL_SDK_ATTACH_UPLOAD_H_

#include <cstdint>
#include <string>

#include "sdk/attach/upload_gate.h"

namespace sdk {

// What upload reports: code 0 with the host file's base name and size, or a
// failure code and message.
struct UploadResult {
  int code = 0;
  std::string message;
  std::string name;  // base name of the host's file
  int64_t size = 0;  // its size in bytes
};

// Copies the host's file path into the store as `name` of conversation
// group, masked with key, deletes the host's file and starts uploadTo in the
// background under gate (announced on it before this returns).
UploadResult upload(const std::string& group, const std::string& name, const std::string& path,
                    const std::string& key, const GatePtr& gate);
// Uploads the stored attachment `name` of group in pieces, holding gate and
// one upload slot while it runs. The caller has announced it on gate.
void uploadTo(const std::string& group, const std::string& name, const GatePtr& gate);

}  // namespace sdk

#endif  // QUORVEL_SDK_ATTACH_UPLOAD_H_
