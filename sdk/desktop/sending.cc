// The sending exports: one sender per genre, re-send, cancel and the meta
// change of a stored message. Each sender returns the new message's task id.
#include <string>

#include "sdk/desktop/frame.h"
#include "sdk/desktop/quorvel.h"
#include "sdk/page.h"
#include "sdk/putting.h"
#include "sdk/send_genres.h"
#include "sdk/task.h"

// Each sender is one Forward call: its arguments become strings in the given order, and the task
// id comes back as a new malloc block that the host must free.
QUORVEL_EXPORT char* SendText(const char* group, const char* secret, const char* meta, const char* text) {
  return frame::Forward(sdk::SendText, group, secret, meta, text);
}

// duration stays a text, and this layer does no number check on it.
QUORVEL_EXPORT char* SendAudio(const char* group, const char* secret, const char* meta, const char* path,
                               const char* duration) {
  return frame::Forward(sdk::SendAudio, group, secret, meta, path, duration);
}

QUORVEL_EXPORT char* SendQuote(const char* group, const char* secret, const char* meta, const char* text,
                               const char* time) {
  return frame::Forward(sdk::SendQuote, group, secret, meta, text, time);
}

// Hide, Delete, Clear, Empty and Erase take no secret, so their second argument is meta, not
// secret as in SendText.
QUORVEL_EXPORT char* SendHide(const char* group, const char* meta, const char* time) {
  return frame::Forward(sdk::SendHide, group, meta, time);
}

QUORVEL_EXPORT char* SendDelete(const char* group, const char* meta, const char* time) {
  return frame::Forward(sdk::SendDelete, group, meta, time);
}

QUORVEL_EXPORT char* SendClear(const char* group, const char* meta) {
  return frame::Forward(sdk::SendClear, group, meta);
}

QUORVEL_EXPORT char* SendEmpty(const char* group, const char* meta) {
  return frame::Forward(sdk::SendEmpty, group, meta);
}

QUORVEL_EXPORT char* SendErase(const char* group, const char* meta) {
  return frame::Forward(sdk::SendErase, group, meta);
}

// Only group and param are passed, with neither secret nor meta.
QUORVEL_EXPORT char* SendNotice(const char* group, const char* param) {
  return frame::Forward(sdk::SendNotice, group, param);
}

// width and height cross this layer as texts, and any turning into numbers happens in
// sdk::SendImage.
QUORVEL_EXPORT char* SendImage(const char* group, const char* secret, const char* meta, const char* path,
                               const char* thumbnail, const char* width, const char* height) {
  return frame::Forward(sdk::SendImage, group, secret, meta, path, thumbnail, width, height);
}

// Eight texts, the longest list here, with duration last after path, thumbnail, width and height.
QUORVEL_EXPORT char* SendVideo(const char* group, const char* secret, const char* meta, const char* path,
                               const char* thumbnail, const char* width, const char* height,
                               const char* duration) {
  return frame::Forward(sdk::SendVideo, group, secret, meta, path, thumbnail, width, height, duration);
}

// fields is forwarded as raw text, and this layer does not check it as JSON.
QUORVEL_EXPORT char* SendFile(const char* group, const char* secret, const char* meta, const char* path,
                              const char* fields) {
  return frame::Forward(sdk::SendFile, group, secret, meta, path, fields);
}

QUORVEL_EXPORT char* SendCard(const char* group, const char* secret, const char* meta, const char* userId,
                              const char* username, const char* nick, const char* avatar) {
  return frame::Forward(sdk::SendCard, group, secret, meta, userId, username, nick, avatar);
}

// There is no secret or meta here, so the second argument is rcid.
QUORVEL_EXPORT char* SendReal(const char* group, const char* rcid, const char* state, const char* mode,
                              const char* duration) {
  return frame::Forward(sdk::SendReal, group, rcid, state, mode, duration);
}

// ReSend returns nothing, so ForwardVoid gives the host no sign that start-up failed or a fault
// was caught.
QUORVEL_EXPORT void ReSend(const char* id) { frame::ForwardVoid(sdk::ReSend, id); }

// Unlike the senders, this returns sdk::Meta's own result text rather than a task id.
QUORVEL_EXPORT char* Meta(const char* group, const char* name, const char* meta) {
  return frame::Forward(sdk::Meta, group, name, meta);
}

// Cancel is void like ReSend, so a failed start-up or a caught fault leaves the host no trace.
QUORVEL_EXPORT void Cancel(const char* scope, const char* name) {
  frame::ForwardVoid(sdk::Cancel, scope, name);
}
