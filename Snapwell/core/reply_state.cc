#include "Snapwell/core/reply_state.h"

namespace snapwell {

void ReplyState::TakeOver(ReplyTarget target) {
  std::lock_guard lock(gl_replyLock);
  gl_replyConnection = target;
  gl_pendingResultType = CAPTURE_RESULT_NONE;
  gl_replyText.clear();
}

void ReplyState::Closed(ReplyTarget target) {
  std::lock_guard lock(gl_replyLock);
  if (gl_replyConnection == target) gl_replyConnection.reset();
}

void ReplyState::Publish(int type, ResultRecord record) {
  std::lock_guard lock(gl_replyLock);
  gl_resultDictionary = std::move(record);
  gl_pendingResultType = type;
}

bool ReplyState::Step(int loop, const Send& send) {
  std::lock_guard lock(gl_replyLock);
  gl_replyText.clear();
  if (gl_pendingResultType == CAPTURE_RESULT_NONE) return false;
  if (!gl_replyConnection) {
    gl_pendingResultType = CAPTURE_RESULT_NONE;
    return false;
  }
  if (gl_replyConnection->loop != loop) return false;
  gl_replyText = "1" + PrettyJson(gl_resultDictionary);
  gl_pendingResultType = CAPTURE_RESULT_NONE;
  send(gl_replyConnection->connection, gl_replyText);
  gl_replyConnection.reset();
  gl_replyText.clear();
  gl_replyText.shrink_to_fit();
  return true;
}

void ReplyState::Locked(const std::function<void()>& fn) {
  std::lock_guard lock(gl_replyLock);
  fn();
}

std::optional<ReplyTarget> ReplyState::target() {
  std::lock_guard lock(gl_replyLock);
  return gl_replyConnection;
}

int ReplyState::pending() {
  std::lock_guard lock(gl_replyLock);
  return gl_pendingResultType;
}

}  // namespace snapwell
