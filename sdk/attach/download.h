// Attachment download and preview.
//
// A download fetches the pieces of an attachment (pieces.h) while the server
// has them, or the whole file when it has no piece 0, and joins exactly the
// pieces it fetched with the store's join; a piece that is present still
// needs the server's sum, so a stray numbered file is never taken for one. Every file is fetched into
// name + ".downloading" beside its target, summed as it arrives, checked
// against the server's sum, and only then renamed to its name; a failed
// attempt removes the partial file. A file that is present has been
// verified, so a failed or cancelled download leaves nothing that a later
// one would take for done. A piece may hold at most the piece size, a whole
// file at most the attachment's size when one above 0 was given, else the
// transport's reply bound (kMaxReplyBytes): a longer reply is refused as it
// arrives and ends the file's fetch failed at once, without another attempt,
// since the server would answer the same again. Cancel ends a download
// before its next piece, before its next attempt and during a retry pause. Two transfers of one file take turns: the
// later one waits as a step, holding no thread, then finds the file present. The bytes are stored as the server
// holds them, still masked with the message's key.
#ifndef QUORVEL_SDK_ATTACH_DOWNLOAD_H_
#define QUORVEL_SDK_ATTACH_DOWNLOAD_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk/task.h"

namespace sdk {

// What downloadFile reports.
enum DownloadOutcome : int {
  kFetched = 0,         // present, or fetched and verified
  kNotOnServer = 1,     // the server has no sum for it
  kAttemptsFailed = 2,  // 8 attempts failed, a reply was over the bound, or
                        // the name is no safe path
};

// Downloads the attachment `name` of group in a background task; size is its
// size in bytes as decimal text, a fraction of zeros allowed ("1000.0";
// anything else counts as 0). The task's
// result is {"code":0} when the attachment is present at the end, else
// failure 1902 with an empty message. Progress and cancel: group + name.
std::string Download(const std::string& group, const std::string& name, const std::string& size);
// The download itself: whether the attachment is present at the end.
bool download(const std::string& group, const std::string& name, const std::string& size);
// Fetches one file, verified by the server's sum: up to 8 attempts, with
// pauses of 1, 2, 4, ... 128 seconds after failed ones. Its size is not
// known here, so it is not bounded.
int downloadFile(const std::string& group, const std::string& name);
// downloadFile as steps (task.h), for work that must not hold a thread
// through its pauses, of at most limit bytes: a longer reply ends it
// failed, without another attempt. stopped (may be empty) ends it before its next attempt and
// during a pause; done gets the outcome when the steps end.
std::unique_ptr<SteppedTask> downloadFileSteps(const std::string& group, const std::string& name, int64_t limit,
                                               std::function<bool()> stopped, std::function<void(int)> done);
// Asks the server for a preview of attachment `name` with its key in a
// background task; the task's result is the reply text.
std::string Preview(const std::string& group, const std::string& name, const std::string& key);

}  // namespace sdk

#endif  // QUORVEL_SDK_ATTACH_DOWNLOAD_H_
