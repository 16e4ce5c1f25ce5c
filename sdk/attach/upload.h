// Attachment upload: the host's file is masked into the store, cut into
// pieces (pieces.h) and sent piece by piece; the server joins them on
// "merge".
//
// A message's uploads (attachment and thumbnail) each hold the message's
// gate and one of the library's three upload slots while they run
// (upload_gate.h). An upload that ends without "merge" (pieces still
// missing after 8 passes, a stored file that cannot be read or cut, a
// cancel) marks the gate failed, and the message is not posted: receivers
// could never fetch its attachment. Progress and cancel use the key
// conversation + name.
#ifndef QUORVEL_SDK_ATTACH_UPLOAD_H_
#define QUORVEL_SDK_ATTACH_UPLOAD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/io/io.h"
#include "sdk/attach/upload_gate.h"
#include "sdk/transport/serve.h"

namespace sdk {

// What upload reports: code 0 with the host file's base name and size, or a
// failure code and message.
struct UploadResult {
  int code = 0;
  std::string message;
  std::string name;  // base name of the host's file
  int64_t size = 0;  // its size in bytes
  std::string stored;  // copyIn: the path of the store copy, in its session's root
};

// A message's attachments: store name and host path of each.
using HostFiles = std::vector<std::pair<std::string, std::string>>;

// Copies the host's file path into the store as `name` of conversation
// group, masked with key, and hands it over (handOver) under gate. Failures:
// 1801 "open upload file err <error>" (host file), 1801 "write upload file
// err<error>" (store file), 1411 "encrypt upload file err<error>" (copy);
// the host's file is kept after each.
UploadResult upload(const std::string& group, const std::string& name, const std::string& path,
                    const std::string& key, const GatePtr& gate);
// upload in two halves, for a sender that may still fail between them:
// copyIn makes the masked store copy (failing as upload does, the host's file
// kept); handOver then starts the uploads of the store copies under gate
// (startUploads) and deletes the host's files once they are started. When
// they cannot be started, or the session of the work has ended
// (work_session.h), the host's files and the store copies stay and the gate
// ends failed, so the message waits for a re-send. copyIn of a session that
// has ended fails 1801 and writes nothing.
UploadResult copyIn(const std::string& group, const std::string& name, const std::string& path,
                    const std::string& key);
void handOver(const std::string& group, const HostFiles& files, const GatePtr& gate);
// Announces an upload of each stored attachment of names on gate and queues
// them, to run one after the other (uploadTo), for the upload workers
// (upload_workers.h). Returns false when they cannot be started: each
// announced upload has then ended failed. Without names nothing is queued.
bool startUploads(const std::string& group, const std::vector<std::string>& names, const GatePtr& gate);
// Uploads the stored attachment `name` of group in pieces, holding gate and
// one upload slot while it runs; marks gate failed unless it merged or the
// attachment is empty. The caller has announced it on gate.
void uploadTo(const std::string& group, const std::string& name, const GatePtr& gate);
// One piece upload: a multipart body of the file part (what one read of up
// to a piece from reader gives; an empty read fails) and the form's fields,
// posted to "upload". Returns the reply text, or the error.
Result<std::string> uploadHTTP(const std::string& name, io::Reader& reader, const Form& form);

// The multipart body of one piece: the file part named "file" with filename
// `name` (quote marks and backslashes escaped by a backslash) and type
// application/octet-stream, then one part per form field, then the closing
// delimiter. The boundary must not occur in the piece.
std::string multipartBody(std::string_view name, std::string_view piece, const Form& form,
                          std::string_view boundary);
// The same body appended to body.
void appendMultipartBody(std::string& body, std::string_view name, std::string_view piece, const Form& form,
                         std::string_view boundary);
// A random boundary of 60 hexadecimal characters.
std::string newBoundary();

}  // namespace sdk

#endif  // QUORVEL_SDK_ATTACH_UPLOAD_H_
