// The results the engine hands to the host: success tests, failure results
// and every failure code by name.
//
// A failure result is the JSON text {"code":<code>,"message":"<message>"};
// the message is escaped as a JSON string, so the result is always valid
// JSON. Successful results are built by their operations, most through
// map2string.
#ifndef QUORVEL_SDK_RESULT_H_
#define QUORVEL_SDK_RESULT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sdk {

// Failure codes. Each names the step that failed; the message says why.
inline constexpr int64_t kNoPublicKey = 1303;        // "public is empty": no recipient has a key
inline constexpr int64_t kEncryptFailure = 1401;     // a recipient's key is unusable
inline constexpr int64_t kUploadCopyFailure = 1411;  // an attachment could not be copied into the store
inline constexpr int64_t kDecryptFailure = 1421;     // a message to forward cannot be decrypted
inline constexpr int64_t kPackFailure = 1501;        // a record cannot be packed
inline constexpr int64_t kForwardReadFailure = 1502; // a message to forward cannot be read
inline constexpr int64_t kJSONFailure = 1601;        // a body or result cannot be encoded or decoded
inline constexpr int64_t kNoNote = 1702;             // "no note found"
inline constexpr int64_t kStoreFailure = 1801;       // a stored message or attachment cannot be read or written
inline constexpr int64_t kDownloadFailure = 1902;    // a download failed or was cancelled
inline constexpr int64_t kUploadFailure = 1902;      // "upload failed": an attachment was not merged
inline constexpr int64_t kUploadCancel = 1904;       // "upload cancel": cancelled before its send
inline constexpr int64_t kNoteContentFailure = 2001; // a note's content cannot be read
inline constexpr int64_t kTaskFault = 1999;          // a background task ended by a fault (memory ran out)
inline constexpr int64_t kServeFailure = 9001;       // a server call failed or its reply did not decode

// A raw reply counts as a success when it holds the characters "code":0.
bool isSuccess(std::string_view text);

// The failure result {"code":<code>,"message":"<message>"}.
std::string failure(int64_t code, std::string_view message);

// The JSON text of a result object for the host, or failure 1601
// "map to json err <error>".
std::string map2string(const nlohmann::json& object);

}  // namespace sdk

#endif  // QUORVEL_SDK_RESULT_H_
